#include "shell/realtime_scheduling.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace bw::shell {

namespace {

constexpr unsigned kNiceBit = 1u << (CAP_SYS_NICE % 32);
constexpr int kNiceWord = CAP_SYS_NICE / 32;

// The process's own capability sets without CAP_SYS_NICE. Answers false only on a failed
// change (a process without the capability has nothing to give up).
bool drop_nice_from_own_sets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  auto& word = data[kNiceWord];
  if (!((word.effective | word.permitted | word.inheritable) & kNiceBit)) return true;
  word.effective &= ~kNiceBit;
  word.permitted &= ~kNiceBit;
  word.inheritable &= ~kNiceBit;
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool leave_realtime_to_the_desktop() {
  bool ok = true;
  rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0) ok = false;
  // Shrinking the bounding set takes CAP_SETPCAP, which root has; an ordinary user's programs
  // get no CAP_SYS_NICE at exec anyway, so its refusal there is no failure.
  if (prctl(PR_CAPBSET_READ, CAP_SYS_NICE, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0 &&
      errno != EPERM)
    ok = false;
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  if (!drop_nice_from_own_sets()) ok = false;
  return ok;
}

}  // namespace bw::shell
