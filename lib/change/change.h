#pragma once
// The change scanner: which regular files of a tree are new or have new
// content since the last comparison, with a cache of size, whole-second
// modification time and XXH3-128 hash per file. One include for its users.
#include "lib/change/code66.h"
#include "lib/change/compare.h"
#include "lib/change/diff.h"
#include "lib/change/hash.h"
#include "lib/change/meta.h"
#include "lib/change/scan.h"
