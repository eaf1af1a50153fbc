#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One request as the loopback receiver (http_receiver.py) checked and
// stored it.
struct ReceivedRequest {
  struct File {
    std::string name;
    std::string filename;
    std::string contentType;
    bool gzipJsonOk = false;
    std::string appid;
  };
  std::string method;
  std::string path;
  std::string contentType;
  std::string accept;
  bool contentLengthMatches = false;
  bool multipartOk = false;
  std::map<std::string, std::string> fields;
  std::vector<File> files;
  // The whole body, and the bytes of its last file part.
  std::string body;
  std::string fileBytes;
};

// The receiver that ctest starts beside the Windows tests, seen from one
// test: every address it hands out carries a tag of this object's own, so
// tests running at the same time never see each other's requests.
class HttpReceiver {
 public:
  HttpReceiver();

  // False (with a reason in error()) when no receiver is running.
  bool Connect();
  const std::string& error() const { return error_; }

  // "http://127.0.0.1:<port>/<tag>/<answer>": see http_receiver.py for the
  // answers (ok, status-<N>, redirect-<N>, close).
  std::string BaseUrl(const std::string& answer) const;
  // The same on the receiver's HTTPS port, whose certificate is self-signed.
  std::string SecureBaseUrl(const std::string& answer) const;
  // An address on which nothing listens.
  static std::string RefusingBaseUrl();

  // What arrived under this object's tag so far, in order.
  std::vector<ReceivedRequest> Requests() const;

 private:
  std::wstring folder_;
  std::string tag_;
  uint16_t httpPort_ = 0;
  uint16_t httpsPort_ = 0;
  std::string error_;
};
