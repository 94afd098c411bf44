// Text output shared by every character sink (the console today).
#pragma once

#include <cstddef>
#include <cstdint>

class Print {
 public:
  virtual size_t write(const uint8_t* buffer, size_t size) = 0;
  size_t write(uint8_t byte) { return write(&byte, 1); }

  size_t print(char c);
  size_t print(const char* text);
  size_t println();
  size_t println(char c);
  size_t println(const char* text);

 protected:
  Print() = default;
  ~Print() = default;
  Print(const Print&) = delete;
  Print& operator=(const Print&) = delete;
};
