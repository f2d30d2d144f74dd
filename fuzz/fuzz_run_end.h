// The fuzz targets link the schedule fields alone: the check points do
// nothing and a raised error is thrown as FuzzError, so that a target sees
// the error number instead of the run ending.
#pragma once

struct FuzzError {
  int number;
};
