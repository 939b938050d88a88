// A proxy between a PostgreSQL client and the test server, over Unix sockets,
// that cuts a connection at a chosen moment: right after the server has
// answered a COMMIT (the answer is not passed on), or when the client sends
// some bytes (they are not passed on). Afterwards it goes on passing
// connections, or refuses every new one, as asked.
#ifndef KJOBS_TESTS_STORES_PG_FAULT_PROXY_H_
#define KJOBS_TESTS_STORES_PG_FAULT_PROXY_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class PgFaultProxy {
 public:
  PgFaultProxy() = default;
  PgFaultProxy(PgFaultProxy const&) = delete;
  PgFaultProxy& operator=(PgFaultProxy const&) = delete;
  ~PgFaultProxy() { Stop(); }

  // Listens in a fresh folder and passes connections on to the server whose
  // key=value connection string is given; false with *why set on failure.
  bool Start(std::string const& serverConnInfo, std::string* why);
  void Stop();

  // serverConnInfo with host and port of the proxy instead of the server's.
  std::string ConnInfo() const { return conninfo_; }
  // The folder of the proxy's socket (a URI's host) and its port.
  std::string Folder() const { return folder_; }

  enum class After { kPassOn, kRefuse };
  // The next COMMIT the server answers: its answer is dropped and both
  // sides of that connection closed.
  void CutAfterCommit(After after);
  // The next time a client sends bytes that contain text: they are dropped
  // and both sides closed.
  void CutWhenClientSends(std::string const& text, After after);
  // How many connections were cut so far.
  int Cuts() const { return cuts_; }

 private:
  void Serve();

  std::string conninfo_;
  std::string folder_;
  std::string socket_;  // the proxy's socket path
  std::string target_;  // the server's socket path
  int listener_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cuts_{0};
  std::mutex mutex_;  // guards the armed cut below
  bool armedCommit_ = false;
  std::string armedText_;
  After after_ = After::kPassOn;
};

#endif  // KJOBS_TESTS_STORES_PG_FAULT_PROXY_H_
