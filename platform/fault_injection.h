// A seam through which tests fail the platform's file operations on purpose, to prove that a
// failed write, flush or rename loses nothing. Off unless a test arms it; an armed seam fails
// the Nth operation of its kind (counted over the whole process) and then disarms.
#pragma once

namespace qv::platform::faults {

enum class Operation { kWrite, kFlush, kRename, kCount };

// The `nth` operation of the kind from now fails (1: the next one); 0 disarms.
void FailNth(Operation operation, int nth);
// Called by the file operations before they act: true when this one must fail (errno is then
// set to EIO on POSIX, the error to ERROR_GEN_FAILURE on Windows, by the caller).
bool ShouldFail(Operation operation);
// Whether the seam is armed and its failure has not come yet.
bool StillArmed(Operation operation);

}  // namespace qv::platform::faults
