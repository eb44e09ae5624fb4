/* A driver library put in front of the program's own with LD_PRELOAD: it
   logs every driver call, one line each ("FT_Write *X01\r" for writes), to
   the file named by QUORVIN_SPY_LOG, and hands the call on to the library
   behind it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "link/D2XX4XE.h"

static void Log(const char* name, const void* bytes, uint32_t count) {
  static FILE* log;
  if (!log) {
    const char* path = getenv("QUORVIN_SPY_LOG");
    log = fopen(path ? path : "/dev/null", "a");
    if (!log) return;
  }
  fputs(name, log);
  if (bytes) {
    fputc(' ', log);
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char c = ((const unsigned char*)bytes)[i];
      if (c == '\r')
        fputs("\\r", log);
      else
        fputc(c, log);
    }
  }
  fputc('\n', log);
  fflush(log);
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

FT_STATUS FT_ListDevices(void* a, void* b, uint32_t f) {
  Log("FT_ListDevices", 0, 0);
  return NEXT(FT_ListDevices)(a, b, f);
}
FT_STATUS FT_OpenEx(void* a, uint32_t f, FT_HANDLE* h) {
  Log("FT_OpenEx", 0, 0);
  return NEXT(FT_OpenEx)(a, f, h);
}
FT_STATUS FT_SetFlowControl(FT_HANDLE h, uint16_t f, uint8_t on, uint8_t off) {
  Log("FT_SetFlowControl", 0, 0);
  return NEXT(FT_SetFlowControl)(h, f, on, off);
}
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, uint8_t w, uint8_t s, uint8_t p) {
  Log("FT_SetDataCharacteristics", 0, 0);
  return NEXT(FT_SetDataCharacteristics)(h, w, s, p);
}
FT_STATUS FT_SetBaudRate(FT_HANDLE h, uint32_t b) {
  Log("FT_SetBaudRate", 0, 0);
  return NEXT(FT_SetBaudRate)(h, b);
}
FT_STATUS FT_Purge(FT_HANDLE h, uint32_t m) {
  Log("FT_Purge", 0, 0);
  return NEXT(FT_Purge)(h, m);
}
FT_STATUS FT_SetTimeouts(FT_HANDLE h, uint32_t r, uint32_t w) {
  Log("FT_SetTimeouts", 0, 0);
  return NEXT(FT_SetTimeouts)(h, r, w);
}
FT_STATUS FT_GetQueueStatus(FT_HANDLE h, uint32_t* n) {
  Log("FT_GetQueueStatus", 0, 0);
  return NEXT(FT_GetQueueStatus)(h, n);
}
FT_STATUS FT_Write(FT_HANDLE h, void* b, uint32_t n, uint32_t* w) {
  Log("FT_Write", b, n);
  return NEXT(FT_Write)(h, b, n, w);
}
FT_STATUS FT_Read(FT_HANDLE h, void* b, uint32_t n, uint32_t* r) {
  Log("FT_Read", 0, 0);
  return NEXT(FT_Read)(h, b, n, r);
}
