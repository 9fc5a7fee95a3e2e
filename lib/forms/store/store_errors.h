// Codes the store raises through TbException.
#pragma once

#include <cstdint>

namespace qz {

constexpr int32_t kErrStoreOpen = 4102;        // store already open; the file cannot be opened
constexpr int32_t kErrStoreMissing = 4103;     // missing value without default; failed directory operation
constexpr int32_t kErrStoreMoveKind = 4117;    // a value to move is of no known kind
constexpr int32_t kErrStoreWrite = 4400;       // the file cannot be created or does not take a write
constexpr int32_t kErrPathAboveRoot = 4408;    // a resolved path begins with "/../"
constexpr int32_t kErrTraceName = 4409;        // a trace line is due and the trace file name is empty
constexpr int32_t kErrTraceOpen = 4410;        // the trace file cannot be opened
constexpr int32_t kErrNoValueHandle = 4411;    // a value handle asked for a missing value or a directory
constexpr int32_t kErrStoreRead = 4412;        // a read gives fewer bytes than the value holds
constexpr int32_t kErrNoSuchValue = 4413;      // DeleteValue of a missing value
constexpr int32_t kErrValueKind = 4414;        // a kind other than '2', '3', '4'; a write onto another kind
constexpr int32_t kErrNotStoreFile = 4415;     // not a store file, or a damaged one

}  // namespace qz
