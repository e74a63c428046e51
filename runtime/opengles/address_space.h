#pragma once

// The GPU driver's context and shader compiles take a lot of address space
// (Mesa's llvmpipe: a malloc arena and a stack for each of its threads, one a
// CPU, and LLVM's compiler), and a driver that runs out of it during a
// compile crashes the process instead of failing the call. Below a process
// address-space limit (RLIMIT_AS, ulimit -v) that leaves less than that, the
// library refuses to set up a context.

namespace velmora {

// 0 when the address-space limit is unlimited or leaves room for a context;
// else a refusal of `entry` (recorded, with the limit and what is needed) and
// the status to return.
int checkAddressSpaceFor(const char* entry);

// Address space, in MiB, that a process needs at least for a context and its
// compiles on this machine (measured on llvmpipe).
long contextAddressSpaceMiB();

}  // namespace velmora
