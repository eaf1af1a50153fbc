#pragma once

// Upload mode: delivers pending reports; always returns 0.
int RunUploadMode(int count, wchar_t** arguments);
