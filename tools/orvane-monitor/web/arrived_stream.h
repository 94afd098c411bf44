// A request the gate has read whole, as the HTTP server reads a connection: the request from
// the bytes kept, the answer to the socket, each write bounded in time.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace orvane::monitor {

class ArrivedStream final : public httplib::Stream {
 public:
  ArrivedStream(int fd, std::string request, std::chrono::milliseconds writeTimeout);

  bool is_readable() const override;
  // Whether the client takes more within the write timeout, and has not gone.
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return fd_; }

 private:
  int fd_;
  std::string request_;
  size_t read_ = 0;
  std::chrono::milliseconds writeTimeout_;
};

}  // namespace orvane::monitor
