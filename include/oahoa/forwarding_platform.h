// A C++ view of the oahoa_platform table for hosts: Platform (one virtual per function,
// table() builds the C struct) and ForwardingPlatform, which passes every call on to another table.
#ifndef OAHOA_FORWARDING_PLATFORM_H
#define OAHOA_FORWARDING_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "oahoa/platform.h"

namespace oahoa {

// One virtual method per function of oahoa_platform. table() returns the C struct whose
// functions call back into this object (host = this); bind it with oahoa_bind_platform().
class Platform {
 public:
  virtual ~Platform() = default;

  virtual int32_t recordManager(uint16_t* operation, uint16_t* status, void* positionBlock, void* data,
                                uint16_t* dataLength, void* key, int16_t* keyNumber, void* textArg,
                                void* wordArg) = 0;
  virtual int32_t callProgram(const char* name, int argc, void** argv) = 0;
  virtual void releaseProgram(const char* name) = 0;
  virtual void* loadLibrary(const char* fileName) = 0;
  virtual void stopRun(int32_t returnCode) = 0;
  virtual void currentDate(char digits[8]) = 0;
  virtual void currentTime(char digits[8]) = 0;
  virtual uint8_t upperCase(char* field, uint16_t length) = 0;
  virtual uint8_t lowerCase(char* field, uint16_t length) = 0;
  virtual void note(const char*) {}
  // The names of preload list `list`; -1 leaves the lists to the default platform.
  virtual int preloadList(int /*list*/, const char* const** /*names*/) { return -1; }

  // The C table; valid as long as this object lives.
  oahoa_platform table() {
    return oahoa_platform{OAHOA_PLATFORM_VERSION, this,  &Thunk::recordManager, &Thunk::callProgram,
                          &Thunk::release,        &Thunk::load, &Thunk::stop,    &Thunk::date,
                          &Thunk::time,           &Thunk::upper, &Thunk::lower,  &Thunk::note,
                          &Thunk::preload};
  }

 private:
  struct Thunk {
    static Platform* self(void* host) { return static_cast<Platform*>(host); }
    static int32_t recordManager(void* host, uint16_t* operation, uint16_t* status, void* positionBlock,
                                 void* data, uint16_t* dataLength, void* key, int16_t* keyNumber,
                                 void* textArg, void* wordArg) {
      return self(host)->recordManager(operation, status, positionBlock, data, dataLength, key, keyNumber,
                                       textArg, wordArg);
    }
    static int32_t callProgram(void* host, const char* name, int argc, void** argv) {
      return self(host)->callProgram(name, argc, argv);
    }
    static void release(void* host, const char* name) { self(host)->releaseProgram(name); }
    static void* load(void* host, const char* fileName) { return self(host)->loadLibrary(fileName); }
    static void stop(void* host, int32_t code) { self(host)->stopRun(code); }
    static void date(void* host, char digits[8]) { self(host)->currentDate(digits); }
    static void time(void* host, char digits[8]) { self(host)->currentTime(digits); }
    static uint8_t upper(void* host, char* field, uint16_t length) { return self(host)->upperCase(field, length); }
    static uint8_t lower(void* host, char* field, uint16_t length) { return self(host)->lowerCase(field, length); }
    static void note(void* host, const char* text) { self(host)->note(text); }
    static int preload(void* host, int list, const char* const** names) {
      return self(host)->preloadList(list, names);
    }
  };
};

// Passes every call on to a target table, so a host overrides only what it needs and keeps
// the rest, e.g. ForwardingPlatform(*oahoa_default_platform()). The target is copied; its
// host object must outlive this one. A target of version 1 has no note: notices then go to
// standard error, as the library itself writes them; one older than version 3 has no
// preload lists, so the default platform's are used.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(const oahoa_platform& target) : target_{} {
    const size_t size = target.version >= 3   ? sizeof target_
                        : target.version == 2 ? offsetof(oahoa_platform, preload_list)
                                              : offsetof(oahoa_platform, note);
    std::memcpy(&target_, &target, size);
  }
  // Forwards to another C++ platform, which must outlive this one.
  explicit ForwardingPlatform(Platform& target) : ForwardingPlatform(target.table()) {}

  const oahoa_platform& target() const { return target_; }

  int32_t recordManager(uint16_t* operation, uint16_t* status, void* positionBlock, void* data,
                        uint16_t* dataLength, void* key, int16_t* keyNumber, void* textArg,
                        void* wordArg) override {
    return target_.record_manager(target_.host, operation, status, positionBlock, data, dataLength, key,
                                  keyNumber, textArg, wordArg);
  }
  int32_t callProgram(const char* name, int argc, void** argv) override {
    return target_.call_program(target_.host, name, argc, argv);
  }
  void releaseProgram(const char* name) override { target_.release_program(target_.host, name); }
  void* loadLibrary(const char* fileName) override { return target_.load_library(target_.host, fileName); }
  void stopRun(int32_t returnCode) override { target_.stop_run(target_.host, returnCode); }
  void currentDate(char digits[8]) override { target_.current_date(target_.host, digits); }
  void currentTime(char digits[8]) override { target_.current_time(target_.host, digits); }
  uint8_t upperCase(char* field, uint16_t length) override {
    return target_.upper_case(target_.host, field, length);
  }
  uint8_t lowerCase(char* field, uint16_t length) override {
    return target_.lower_case(target_.host, field, length);
  }
  void note(const char* text) override {
    if (target_.note != nullptr)
      target_.note(target_.host, text);
    else
      std::fprintf(stderr, "liboahoa: %s\n", text);
  }
  int preloadList(int list, const char* const** names) override {
    return target_.preload_list != nullptr ? target_.preload_list(target_.host, list, names) : -1;
  }

 private:
  oahoa_platform target_;
};

}  // namespace oahoa

#endif  // OAHOA_FORWARDING_PLATFORM_H
