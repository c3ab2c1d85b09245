/*
 * Serves canned answers over loopback TCP. The constructor listens on a port the system picks and
 * starts one thread that accepts; each connection gets a worker thread, which reads one request,
 * records it, calls the handler and writes the reply. Workers run side by side, so the handler
 * must stand concurrent calls. mu_ guards the recorded requests and the worker list. The
 * destructor stops the acceptor first and then waits for the workers, a delayed reply included.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace orvelle::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Without a '?' find gives npos and substr keeps the whole target. "/a?b=1" splits into "/a" and
// "b=1".
std::string SeenRequest::path() const { return target.substr(0, target.find('?')); }

std::string SeenRequest::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  // The flag comes first, so that the acceptor, woken by the shutdown or by its 100 ms poll
  // time-out, leaves its loop. The socket is closed after the join, when no thread polls it any
  // more.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock but joined without it, since a worker needs mu_ to record its
    // request. With the acceptor gone, nobody adds to the list.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

std::vector<SeenRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  std::string buf;
  char chunk[16384];
  size_t header_end = std::string::npos;
  auto read_more = [&]() {
    pollfd p{fd, POLLIN, 0};
    // Ten seconds without data end the reading, so a silent client cannot hold up the destructor
    // for good.
    if (::poll(&p, 1, 10'000) <= 0) return false;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  };
  while ((header_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) {
      ::close(fd);
      return;
    }
  }
  SeenRequest req;
  {
    const std::string head = buf.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    // For "GET /v1?x=1 HTTP/1.1" the spaces are at 3 and 11, so the target is the 7 characters
    // from 4.
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      const std::string line = head.substr(pos, e - pos);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        req.headers.emplace_back(line.substr(0, colon), line.substr(v));
      }
      pos = e + 2;
    }
  }
  size_t content_length = 0;
  if (auto cl = req.header("Content-Length")) content_length = std::stoul(*cl);
  const size_t body_start = header_end + 4;
  // Part of the body may have come with the head. If the client stops early, the handler sees the
  // shorter body; without Content-Length it is empty.
  while (buf.size() < body_start + content_length) {
    if (!read_more()) break;
  }
  req.body = buf.substr(body_start, content_length);
  {
    std::lock_guard lock(mu_);
    // Recorded before the handler runs, so whoever has the reply also finds its request in
    // requests().
    seen_.push_back(req);
  }

  CannedReply reply = handler_(req);
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  if (!reply.drop) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    // The head above announces the full size. With a 10-byte body and truncate_at 4 the client is
    // promised 10 and sent 4; a value past the end sends everything.
    const size_t send_body = reply.truncate_at ? std::min(*reply.truncate_at, reply.body.size()) : reply.body.size();
    if (send_all(fd, out.data(), out.size())) send_all(fd, reply.body.data(), send_body);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace orvelle::test
