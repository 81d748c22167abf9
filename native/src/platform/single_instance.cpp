/*
 * Lets one process at a time own a directory and receive the launches of later ones.
 * claim_instance tries a lock on instance.lock: the winner binds instance.sock and gets a
 * PrimaryInstance, while a loser sends its Launch to that socket and is done once a one-byte
 * acknowledgement comes back. PrimaryInstance::listen then serves such connections one after
 * another on its own thread. The lock decides ownership, not the socket file, which is removed and
 * bound only while the lock is held.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

namespace sonvex::platform {

namespace {

constexpr std::string_view kMagic = "SVX1";
// Bounds the body alone; the eight header bytes come on top.
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kReadTimeoutMs = 5000;
constexpr char kAck = 1;

using Clock = std::chrono::steady_clock;

Error io_fail(const std::string& what) { return fail(what + ": " + IoError::last().text()); }

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused rather than
  // cut short.
  if (p.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Waits until `fd` is readable or writable (per `events`); false on timeout.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a peer that has gone away into an error return; without it SIGPIPE could
    // end the process.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exact(int fd, std::uint8_t* out, std::size_t size, int timeout_ms) {
  std::size_t done = 0;
  while (done < size) {
    // The timeout applies to each wait for more bytes and starts anew after each piece that
    // arrives.
    if (!wait_for(fd, POLLIN, timeout_ms)) return false;
    const ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One forwarded launch: the whole message, or none.
std::optional<Launch> read_launch(int fd) {
  std::uint8_t head[8];
  if (!read_exact(fd, head, sizeof head, kReadTimeoutMs)) return std::nullopt;
  const std::uint32_t n = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<std::uint32_t>(head[7]) << 24);
  // Checked before the resize, so the length a peer announces cannot make this process allocate
  // more than the limit.
  if (n > kMaxMessage) return std::nullopt;
  Bytes message(head, head + sizeof head);
  message.resize(sizeof head + n);
  if (!read_exact(fd, message.data() + sizeof head, n, kReadTimeoutMs)) return std::nullopt;
  return decode_launch(message);
}

// Sends `launch` to the instance listening at `sock`; false when nobody
// took it.
bool forward(const std::filesystem::path& sock, const Launch& launch, int timeout_ms) {
  auto addr = socket_address(sock);
  if (!addr) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return false;
  if (!write_all(fd.get(), encode_launch(launch))) return false;
  std::uint8_t ack = 0;
  // A successful send only means the bytes were queued. The acknowledgement shows that the other
  // side read and decoded the whole message.
  return read_exact(fd.get(), &ack, 1, timeout_ms) && ack == kAck;
}

}  // namespace

Bytes encode_launch(const Launch& launch) {
  // Each string ends in a NUL, the working directory first, so the strings themselves must not
  // contain one. For cwd "/a" and the single argument "x" the body is 5 bytes, and the message is
  // "SVX1", then 5 0 0 0, then the body: 13 bytes in all.
  Bytes body;
  auto put = [&](const std::string& s) {
    body.insert(body.end(), s.begin(), s.end());
    body.push_back(0);
  };
  put(launch.cwd);
  for (const auto& a : launch.args) put(a);
  Bytes out(kMagic.begin(), kMagic.end());
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<Launch> decode_launch(ByteView message) {
  if (message.size() < 8 || !std::equal(kMagic.begin(), kMagic.end(), message.begin())) return std::nullopt;
  const std::uint32_t n = message[4] | (message[5] << 8) | (message[6] << 16) |
                          (static_cast<std::uint32_t>(message[7]) << 24);
  auto body = message.subspan(8);
  // The length must match exactly, with no trailing bytes. A final NUL means that the last field
  // is complete and that at least one field exists, which fields.front() below relies on.
  if (body.size() != n || body.empty() || body.back() != 0) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != 0) continue;
    // Empty fields are kept, so an empty argument survives the trip: two NULs in a row give one.
    fields.emplace_back(reinterpret_cast<const char*>(body.data() + start), i - start);
    start = i + 1;
  }
  Launch launch;
  launch.cwd = std::move(fields.front());
  launch.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return launch;
}

Result<std::filesystem::path> instance_directory(std::string_view identifier) {
  std::filesystem::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    dir = std::filesystem::path(runtime) / std::string(identifier);
  } else {
    dir = std::filesystem::path("/tmp") / (std::string(identifier) + "-" + std::to_string(::getuid()));
  }
  // An existing directory is fine here, since the checks below apply to it just as to a new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return io_fail("Couldn't create " + dir.string());
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return io_fail("Couldn't read " + dir.string());
  // lstat does not follow links, so a symbolic link is refused even if it leads to a private
  // directory. The mask covers group and other permissions: 0700 leaves 0 and passes, 0755 leaves
  // 055 and fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return fail(dir.string() + " is not a private directory of this user");
  }
  return dir;
}

struct PrimaryInstance::State {
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd stop_read, stop_write;
  std::filesystem::path sock;
  std::thread thread;
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<State> s) : m(std::move(s)) {}

PrimaryInstance::~PrimaryInstance() {
  if (m->thread.joinable()) {
    // The byte wakes the thread out of its endless poll. The join must come before `m` is freed,
    // as the thread uses it, so this object must not be destroyed from inside `on_launch`. The
    // socket file is removed while the lock is still held; later, the unlink could hit a
    // successor's socket.
    const char stop = 0;
    (void)!::write(m->stop_write.get(), &stop, 1);
    m->thread.join();
  }
  ::unlink(m->sock.c_str());
}

Status PrimaryInstance::listen(std::function<void(Launch)> on_launch) {
  if (m->thread.joinable()) return fail("already listening");
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return io_fail("Couldn't make a pipe");
  m->stop_read = UniqueFd(pipefd[0]);
  m->stop_write = UniqueFd(pipefd[1]);
  try {
    // The thread holds a plain pointer to the State, which stays valid because the destructor
    // joins first. `on_launch` runs on this thread, so a slow callback delays the launches queued
    // behind it.
    m->thread = std::thread([s = m.get(), on_launch = std::move(on_launch)] {
      for (;;) {
        pollfd p[2] = {{s->listener.get(), POLLIN, 0}, {s->stop_read.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // Looked at before the listener, so a stop request wins over connections still waiting.
        if (p[1].revents != 0) return;
        if ((p[0].revents & POLLIN) == 0) continue;
        UniqueFd conn(::accept4(s->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) {
          // Out of descriptors and the like: try again a little later.
          if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::poll(nullptr, 0, 100);
          continue;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // Only processes of the same user are served. Others are closed without an
        // acknowledgement, which the sender sees as a failed forward.
        if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) continue;
        auto launch = read_launch(conn.get());
        if (!launch) continue;
        // Acknowledged and closed before the callback runs, so the sender can exit without waiting
        // for the launch to be handled.
        const std::uint8_t ack = kAck;
        (void)write_all(conn.get(), ByteView(&ack, 1));
        conn.reset();
        on_launch(std::move(*launch));
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("Couldn't start the instance listener: ") + e.what());
  }
  return {};
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& dir, const Launch& launch,
                                     std::chrono::milliseconds wait) {
  const auto lock_path = dir / "instance.lock";
  const auto sock = dir / "instance.sock";
  auto addr = socket_address(sock);
  if (!addr) return fail(sock.string() + ": the path is too long for a socket");
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return io_fail("Couldn't open " + lock_path.string());

  const auto deadline = Clock::now() + wait;
  for (;;) {
    // The kernel drops this lock when its holder exits, even after a crash, so a leftover lock
    // file does not block the next start.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Ours: a socket file left by an earlier instance is stale.
      ::unlink(sock.c_str());
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!listener) return io_fail("Couldn't make a socket");
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        return io_fail("Couldn't bind " + sock.string());
      }
      // From here the kernel queues connections, so a launch sent before PrimaryInstance::listen
      // starts its thread can wait for its acknowledgement instead of being refused.
      if (::listen(listener.get(), 16) != 0) return io_fail("Couldn't listen on " + sock.string());
      auto state = std::make_unique<PrimaryInstance::State>();
      // The lock has to live as long as the instance; closing it would let another process claim
      // the directory.
      state->lock = std::move(lock);
      state->listener = std::move(listener);
      state->sock = sock;
      return InstanceClaim{std::make_unique<PrimaryInstance>(std::move(state)), false};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return io_fail("Couldn't lock " + lock_path.string());
    // The lock is tried before the time is checked, so even a zero `wait` can claim a free
    // directory. Each round retries the lock as well, so this process takes over if the running
    // one exits meanwhile.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (forward(sock, launch, static_cast<int>(left))) return InstanceClaim{nullptr, true};
    // The running one may not listen yet; ask again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(50, left)));
  }
  return fail("Another instance is running but did not answer.");
}

}  // namespace sonvex::platform
