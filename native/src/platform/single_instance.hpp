#pragma once
// One running instance per user and application, without D-Bus: a lock
// file and a Unix socket in a private runtime directory.
//
//   $XDG_RUNTIME_DIR/<identifier>/instance.lock   flock()ed by the running one
//   $XDG_RUNTIME_DIR/<identifier>/instance.sock   where later launches connect
//
// (/tmp/<identifier>-<uid>/ when XDG_RUNTIME_DIR is not set.) The directory
// is the user's own, mode 0700. The lock goes with the process that holds
// it (also on a crash, also across exec, since it is close-on-exec), so a
// stale socket file never blocks a new start.
//
// A later launch sends its working directory and arguments and waits for
// the running instance's one-byte acknowledgement:
//
//   "SVX1" ‖ u32 little-endian length N ‖ N bytes: cwd NUL arg0 NUL arg1 NUL …

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/secure.hpp"

namespace sonvex::platform {

struct Launch {
  std::string cwd;
  std::vector<std::string> args;  // the program's path first
  bool operator==(const Launch&) const = default;
};

Bytes encode_launch(const Launch& launch);
// None for anything but one well-formed message (a NUL inside a field cannot
// be sent and is not accepted).
std::optional<Launch> decode_launch(ByteView message);

// The runtime directory of `identifier`, created when missing. Fails when it
// exists but is not a directory of this user's with no access for others.
Result<std::filesystem::path> instance_directory(std::string_view identifier);

// The running instance: holds the lock and listens on the socket.
class PrimaryInstance {
 public:
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Hands every launch forwarded from now on to `on_launch`, on a thread of
  // its own, after acknowledging it. Only the user's own processes are
  // heard.
  Status listen(std::function<void(Launch)> on_launch);

  struct State;
  explicit PrimaryInstance(std::unique_ptr<State> s);

 private:
  std::unique_ptr<State> m;
};

struct InstanceClaim {
  std::unique_ptr<PrimaryInstance> primary;  // set: this process is the one
  bool forwarded = false;                    // set: another one took `launch`
};

// Becomes the running instance, or forwards `launch` to the one that runs.
// A running instance that has not answered within `wait` (it may just be
// starting) makes the claim fail.
Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const Launch& launch,
                                     std::chrono::milliseconds wait);

}  // namespace sonvex::platform
