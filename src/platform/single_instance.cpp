#include "platform/single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QString>
#include <QSysInfo>
#include <algorithm>
#include <thread>

#include "base/files.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <QLocalServer>
#include <QLocalSocket>
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <QSocketNotifier>

#include <cstring>
#endif

namespace parlenza::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A hand-over is a 4-byte big-endian length and the arguments, each ended by a NUL;
// the running copy answers kAccepted once it has the whole message.
constexpr quint32 kMaxMessageBytes = 1 << 20;
constexpr char kAccepted[] = "ok\n";

QByteArray encodeMessage(const std::vector<std::string>& args) {
  QByteArray body;
  for (const std::string& a : args) {
    body.append(a.data(), static_cast<qsizetype>(a.size()));
    body.append('\0');
  }
  const auto n = static_cast<quint32>(body.size());
  QByteArray message;
  message.append(static_cast<char>(n >> 24)).append(static_cast<char>(n >> 16));
  message.append(static_cast<char>(n >> 8)).append(static_cast<char>(n));
  return message + body;
}

quint32 messageLength(const QByteArray& buffer) {
  const auto* b = reinterpret_cast<const unsigned char*>(buffer.constData());
  return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

std::vector<std::string> decodeArgs(const QByteArray& body) {
  std::vector<std::string> args;
  qsizetype start = 0;
  for (qsizetype i = 0; i < body.size(); ++i) {
    if (body[i] != '\0') continue;
    args.emplace_back(body.constData() + start, static_cast<std::size_t>(i - start));
    start = i + 1;
  }
  return args;
}

std::string makeServerName(const std::string& dataDir) {
  QFileInfo info(QString::fromStdString(dataDir));
  QString folder = info.canonicalFilePath();
  if (folder.isEmpty()) folder = info.absoluteFilePath();
  const QByteArray digest =
      QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
#ifdef _WIN32
  const std::string user = getEnv("USERNAME").value_or("user");
  return "parlenza-" + user + "-" + digest.toStdString();
#else
  // The user's runtime folder is theirs alone; the shared temporary folder is the
  // fallback, with the user id in the name and the socket open to this user only.
  // A socket's path has room for about a hundred bytes: a folder too deep for it falls
  // back to the next one.
  constexpr std::size_t kMaxSocketPath = 100;
  auto runtime = getEnv("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && runtime->front() == '/' && base::isDirectory(*runtime)) {
    std::string name = base::joinPath(*runtime, "parlenza-" + digest.toStdString());
    if (name.size() <= kMaxSocketPath) return name;
  }
  const std::string shared = "parlenza-" + std::to_string(::getuid()) + "-" + digest.toStdString();
  std::string name = base::joinPath(tempDir(), shared);
  return name.size() <= kMaxSocketPath ? name : base::joinPath("/tmp", shared);
#endif
}

#ifndef _WIN32
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int millisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

/** The address of the socket at `name`, or an error when the path does not fit. */
base::Result<sockaddr_un> socketAddress(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.size() >= sizeof(addr.sun_path))
    return base::Error("socket path too long: " + name, base::ErrorKind::Io);
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  return addr;
}

// Plain sockets: this runs before the application object exists, when Qt's sockets
// have no event dispatcher to work with.
base::Status sendTo(const std::string& name, const QByteArray& message,
                    Clock::time_point deadline) {
  auto address = socketAddress(name);
  if (!address) return address.error();
  const sockaddr_un& addr = *address;
  Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return base::Error(std::string("socket: ") + std::strerror(errno));
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    return base::Error("connect to " + name + ": " + std::strerror(errno), base::ErrorKind::Io);
#ifdef __linux__
  // Only a copy run by this user may receive the command line.
  ucred peer{};
  socklen_t len = sizeof(peer);
  if (::getsockopt(s.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid())
    return base::Error(name + " belongs to another user", base::ErrorKind::Io);
#endif
  const char* data = message.constData();
  std::size_t left = static_cast<std::size_t>(message.size());
  while (left > 0) {
    const ssize_t n = ::send(s.get(), data, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error("send to " + name + ": " + std::strerror(errno));
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  std::string reply;
  while (reply.size() < sizeof(kAccepted) - 1) {
    pollfd p{s.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return base::Error("no answer from the running copy", base::ErrorKind::Timeout);
    char buf[16];
    const ssize_t n = ::recv(s.get(), buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  if (reply != kAccepted) return base::Error("the running copy refused the command line");
  return {};
}

// The running copy's end: plain sockets watched by the event loop (the toolkit's
// local sockets would bring in its whole network library, and its start-up cost,
// for this one socket).
class Listener {
 public:
  using OnMessage = std::function<void(const std::vector<std::string>&)>;

  Listener(int fd, std::string path, OnMessage onMessage)
      : fd_(fd),
        path_(std::move(path)),
        onMessage_(std::move(onMessage)),
        notifier_(fd, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { accept(); });
  }
  ~Listener() {
    notifier_.setEnabled(false);
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  // One caller: the bytes it sent so far, read as they come.
  struct Caller {
    explicit Caller(int fd) : socket(fd), notifier(fd, QSocketNotifier::Read) {}
    Socket socket;
    QSocketNotifier notifier;
    QByteArray buffer;
  };

  void accept() {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;  // nothing more waiting (or the caller gave up meanwhile)
#ifdef __linux__
      // Only a copy run by this user may hand its command line over.
      ucred peer{};
      socklen_t len = sizeof(peer);
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        continue;
      }
#endif
      auto caller = std::make_unique<Caller>(fd);
      Caller* raw = caller.get();
      callers_.push_back(std::move(caller));
      QObject::connect(&raw->notifier, &QSocketNotifier::activated, &raw->notifier,
                       [this, raw] { read(raw); });
    }
  }

  void read(Caller* c) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(c->socket.get(), chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return drop(c);  // closed before the whole message came
      c->buffer.append(chunk, n);
      if (c->buffer.size() >= 4 && messageLength(c->buffer) > kMaxMessageBytes) return drop(c);
    }
    if (c->buffer.size() < 4) return;
    const quint32 length = messageLength(c->buffer);
    if (static_cast<quint64>(c->buffer.size()) < 4 + quint64(length)) return;
    const auto args = decodeArgs(c->buffer.mid(4, length));
    // The answer is three bytes into an empty socket buffer: it cannot block.
    (void)::send(c->socket.get(), kAccepted, sizeof(kAccepted) - 1, MSG_NOSIGNAL);
    drop(c);
    onMessage_(args);
  }

  void drop(Caller* c) {
    c->notifier.setEnabled(false);
    // Deleted later: this may run inside the caller's own notifier.
    auto it = std::find_if(callers_.begin(), callers_.end(),
                           [c](const std::unique_ptr<Caller>& x) { return x.get() == c; });
    if (it == callers_.end()) return;
    std::shared_ptr<Caller> gone(std::move(*it));
    callers_.erase(it);
    QMetaObject::invokeMethod(
        &notifier_, [gone] {}, Qt::QueuedConnection);
  }

  int fd_;
  std::string path_;
  OnMessage onMessage_;
  QSocketNotifier notifier_;
  std::vector<std::unique_ptr<Caller>> callers_;
};

base::Result<std::unique_ptr<Listener>> listenOn(const std::string& name,
                                                 Listener::OnMessage onMessage) {
  auto address = socketAddress(name);
  if (!address) return address.error();
  const sockaddr_un& addr = *address;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Error(std::string("socket: ") + std::strerror(errno));
  // Holding the lock, a socket of that name can only be a crashed copy's leftover.
  ::unlink(name.c_str());
  // Made open to this user only from the start: no moment in which another could connect.
  const mode_t before = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  const int bindErrno = errno;
  ::umask(before);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    const int err = bound != 0 ? bindErrno : errno;
    ::close(fd);
    return base::Error("listen on " + name + ": " + std::strerror(err), base::ErrorKind::Io);
  }
  return std::make_unique<Listener>(fd, name, std::move(onMessage));
}
#else
base::Status sendTo(const std::string& name, const QByteArray& message,
                    Clock::time_point deadline) {
  auto left = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  QLocalSocket s;
  s.connectToServer(QString::fromStdString(name));
  if (!s.waitForConnected(left()))
    return base::Error("connect to " + name + ": " + s.errorString().toStdString(),
                       base::ErrorKind::Io);
  s.write(message);
  if (!s.waitForBytesWritten(left()))
    return base::Error("send to " + name + ": " + s.errorString().toStdString());
  QByteArray reply;
  while (reply.size() < qsizetype(sizeof(kAccepted) - 1) && s.waitForReadyRead(left()))
    reply += s.readAll();
  if (reply != kAccepted) return base::Error("the running copy refused the command line");
  return {};
}
#endif

enum class LockAttempt { Held, Busy, Unavailable };

#ifndef _WIN32
/**
 * The data folder's lock: the system's lock on the lock file, which the system lets go
 * when its process ends, however it ends, so a crashed copy's file never blocks the next
 * start. The file says who holds it, as the toolkit's lock files do (earlier releases
 * used those, and a copy of one may still be running). Unlike the toolkit's, it is not
 * flushed to the disk: it means nothing once its process is gone, and the flush held up
 * every start for as long as the disk took to answer.
 */
class FolderLock {
 public:
  ~FolderLock() { unlock(); }

  LockAttempt tryLock(const std::string& path) {
    // A copy ending at this moment removes the file it held: the file locked must still
    // be the one of that name, or the lock means nothing.
    for (int round = 0; round < 5; ++round) {
      bool created = true;
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // A folder that cannot be written to can still be locked in.
        if (fd < 0 && (errno == EACCES || errno == EROFS))
          fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      }
      if (fd < 0) {
        if (errno == ENOENT) continue;  // removed between the two opens
        return LockAttempt::Unavailable;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (created) ::unlink(path.c_str());
        ::close(fd);
        return error == EWOULDBLOCK ? LockAttempt::Busy : LockAttempt::Unavailable;
      }
      struct stat locked {
      }, named{};
      if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
          locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
        // On a network share the system's lock may not reach the other machines: a file
        // naming another machine is that machine's copy's, as it always was.
        if (!created && ownedElsewhere(fd)) {
          ::close(fd);
          return LockAttempt::Busy;
        }
        fd_ = fd;
        path_ = path;
        writeOwner();
        return LockAttempt::Held;
      }
      ::close(fd);
    }
    return LockAttempt::Busy;
  }

  /** Removes the file while it is still locked, then lets the lock go. */
  void unlock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  static bool ownedElsewhere(int fd) {
    char text[4096];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    if (n <= 0) return false;
    // The toolkit's layout: process id, program, machine name, one a line.
    const QList<QByteArray> lines = QByteArray(text, n).split('\n');
    return lines.size() > 2 && !lines[2].isEmpty() &&
           QString::fromUtf8(lines[2]) != QSysInfo::machineHostName();
  }

  void writeOwner() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const QString program =
        n > 0 ? QFileInfo(QString::fromLocal8Bit(exe, n)).fileName() : QString();
    const QByteArray owner = QByteArray::number(qint64(::getpid())) + '\n' + program.toUtf8() +
                             '\n' + QSysInfo::machineHostName().toUtf8() + '\n' +
                             QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
    if (::ftruncate(fd_, 0) != 0) return;
    (void)::pwrite(fd_, owner.constData(), static_cast<size_t>(owner.size()), 0);
  }

  int fd_ = -1;
  std::string path_;
};
#endif

}  // namespace

struct SingleInstance::Impl {
  std::string dataDir;
  std::string lockPath;
  std::string serverName;
  std::string error;
  // Where the system's lock cannot be taken on the file (some network shares), the
  // toolkit's lock file, which also works by the file's presence.
  QLockFile lock;
#ifndef _WIN32
  FolderLock folderLock;
#endif
  bool held = false;
#ifdef _WIN32
  std::unique_ptr<QLocalServer> server;
#else
  std::unique_ptr<Listener> server;
#endif

  explicit Impl(std::string dir)
      : dataDir(std::move(dir)),
        lockPath(base::joinPath(dataDir, kInstanceLockFileName)),
        serverName(makeServerName(dataDir)),
        lock(QString::fromStdString(lockPath)) {
    // A running copy's lock is never stale, however old: only a lock whose process is
    // gone (or that another boot left) is taken over. The system's file lock says so on a
    // local disk already; this keeps it so where that lock does not reach (network shares).
    lock.setStaleLockTime(0);
  }

  LockAttempt tryLock() {
#ifndef _WIN32
    switch (folderLock.tryLock(lockPath)) {
      case LockAttempt::Held:
        held = true;
        return LockAttempt::Held;
      case LockAttempt::Busy:
        return LockAttempt::Busy;
      case LockAttempt::Unavailable:
        break;
    }
#endif
    if (lock.tryLock(0)) {
      held = true;
      return LockAttempt::Held;
    }
    return lock.error() == QLockFile::LockFailedError ? LockAttempt::Busy
                                                      : LockAttempt::Unavailable;
  }
};

SingleInstance::SingleInstance(std::string dataDir)
    : impl_(std::make_unique<Impl>(std::move(dataDir))) {}

SingleInstance::~SingleInstance() {
  impl_->server.reset();
  if (impl_->held) impl_->lock.unlock();
#ifndef _WIN32
  impl_->folderLock.unlock();
#endif
}

SingleInstance::Outcome SingleInstance::claim(const std::vector<std::string>& args,
                                              std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  const QByteArray message = encodeMessage(args);
  for (;;) {
    const LockAttempt attempt = impl_->tryLock();
    if (attempt == LockAttempt::Held) return Outcome::Primary;
    if (attempt == LockAttempt::Unavailable) {
      // No lock file can be made here (a read-only folder): nothing will be saved
      // into it either, so the run goes on without one.
      impl_->error = "cannot create " + impl_->lockPath;
      return Outcome::Primary;
    }
    qint64 pid = 0;
    QString host, app;
    if (impl_->lock.getLockInfo(&pid, &host, &app) && !host.isEmpty() &&
        host != QSysInfo::machineHostName()) {
      impl_->error = "the data folder is in use by a copy on " + host.toStdString();
      return Outcome::Unreachable;
    }
    // The running copy may still be starting and not listen yet: try again until the
    // deadline (or until it has ended and the lock is free).
    auto sent = sendTo(impl_->serverName, message, deadline);
    if (sent) return Outcome::HandedOver;
    if (Clock::now() >= deadline) {
      impl_->error = "the copy running on this data folder (process " + std::to_string(pid) +
                     ") does not answer: " + sent.error().message();
      return Outcome::Unreachable;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

base::Status SingleInstance::listen(
    std::function<void(const std::vector<std::string>&)> onMessage) {
  if (!impl_->held) return base::Error("listen without the data folder's lock");
#ifndef _WIN32
  auto listener = listenOn(impl_->serverName, std::move(onMessage));
  if (!listener) return listener.error();
  impl_->server = std::move(*listener);
  return {};
#else
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(impl_->serverName);
  // Holding the lock, a socket of that name can only be a crashed copy's leftover.
  QLocalServer::removeServer(name);
  if (!server->listen(name))
    return base::Error("listen on " + impl_->serverName + ": " +
                       server->errorString().toStdString());
  QLocalServer* raw = server.get();
  QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, onMessage] {
    while (QLocalSocket* socket = raw->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, onMessage] {
        *buffer += socket->readAll();
        if (buffer->size() < 4) return;
        const quint32 length = messageLength(*buffer);
        if (length > kMaxMessageBytes) {
          socket->abort();
          return;
        }
        if (static_cast<quint64>(buffer->size()) < 4 + quint64(length)) return;
        const auto args = decodeArgs(buffer->mid(4, length));
        buffer->clear();
        socket->write(kAccepted, sizeof(kAccepted) - 1);
        socket->disconnectFromServer();
        onMessage(args);
      });
    }
  });
  impl_->server = std::move(server);
  return {};
#endif
}

bool SingleInstance::lockHeld() const {
  return impl_->held;
}
const std::string& SingleInstance::error() const {
  return impl_->error;
}
const std::string& SingleInstance::lockFilePath() const {
  return impl_->lockPath;
}
const std::string& SingleInstance::serverName() const {
  return impl_->serverName;
}

}  // namespace parlenza::platform
