/*
 * Defines the shared bucket whose empty hash word ends a probe.
 */
#include "Runtime/Containers/HashTable.h"

const SharedEmptyBucketStorage SharedEmptyBucket = {kHashEmpty, {}};
