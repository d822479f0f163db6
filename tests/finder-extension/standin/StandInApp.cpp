// Stands in for Tarnwell in the tests of the file-manager menu. Appends lines
// to the file named by TARNWELL_STANDIN_LOG, one write() each:
//   "started <arguments>"  when it starts,
//   "request <bytes>"      for each request it receives (mode "serve"),
//   "server <problem>"     when it could not listen,
//   "done"                 when it ends.
// TARNWELL_STANDIN_MODE: "serve" listens (after TARNWELL_STANDIN_DELAY_MS)
// until no request came for 1.5 s; anything else ends at once.
#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <cstdlib>
#include <thread>

#include "platform/RequestServer.h"

namespace {

void note(const QByteArray& line) {
  const char* path = std::getenv("TARNWELL_STANDIN_LOG");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const QByteArray bytes = line + '\n';
  (void)!::write(fd, bytes.constData(), size_t(bytes.size()));
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  QByteArray started = "started";
  for (int i = 1; i < argc; ++i) started += ' ' + QByteArray(argv[i]);
  note(started);

  if (QByteArray(std::getenv("TARNWELL_STANDIN_MODE")) == "serve") {
    const int delay = QByteArray(std::getenv("TARNWELL_STANDIN_DELAY_MS")).toInt();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    tarnwell::RequestServer server;
    if (server.start() != tarnwell::RequestServer::Start::listening) {
      note("server " + server.problem().toUtf8());
    } else {
      while (const std::optional<QByteArray> request = server.receive(1500)) note("request " + *request);
    }
  }
  note("done");
  return 0;
}
