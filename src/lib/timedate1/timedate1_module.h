// SPDX-License-Identifier: Apache-2.0
/* The plain C interface of the timedate1 module, the shared object that holds
 * the program's whole D-Bus client, so that only the runs which talk to the bus
 * load the D-Bus libraries.
 *
 * Nothing but integers, plain pointers and the caller's own buffers crosses it:
 * no exception, no C++ object, and no memory that the other side would free.
 * A session is opaque; only the module makes and frees it.
 *
 * The program dlopen()s the module and looks up one symbol,
 * VELK_TIMEDATE1_ENTRY, a function that returns the table of the others. */
#ifndef VELK_TIMEDATE1_MODULE_H_
#define VELK_TIMEDATE1_MODULE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the session calls. */
enum {
  VELK_TIMEDATE1_OK = 0,
  /* No connection to the system bus: the socket is missing, refused us, or
   * the handshake did not finish within its limit. */
  VELK_TIMEDATE1_NO_BUS = 1,
  /* A D-Bus error: the error texts hold its name and message. */
  VELK_TIMEDATE1_BUS_ERROR = 2,
  /* Any other failure (such as running out of memory): the error message
   * holds its description, the name is empty. */
  VELK_TIMEDATE1_FAILED = 3
};

/* The properties of org.freedesktop.timedate1 the module reads. */
enum {
  VELK_TIMEDATE1_TIME_USEC = 0,    /* "TimeUSec" */
  VELK_TIMEDATE1_RTC_TIME_USEC = 1 /* "RTCTimeUSec" */
};

typedef struct velk_timedate1_session velk_timedate1_session;

struct velk_timedate1_api {
  /* A new session with no connection yet; NULL when out of memory. */
  velk_timedate1_session* (*session_new)(void);
  /* Ends the connection, if any, and frees the session; NULL is ignored. */
  void (*session_free)(velk_timedate1_session* session);
  /* Connects to the system bus and makes the timedate1 proxy. */
  int (*connect)(velk_timedate1_session* session);
  /* Reads one property (a VELK_TIMEDATE1_*_USEC value) into *value. */
  int (*read)(velk_timedate1_session* session, int property, uint64_t* value);
  /* The texts of the last failure, the way snprintf writes: at most size - 1
   * bytes and a terminating zero into buffer (nothing when size is 0); the
   * result is the whole text's length. */
  size_t (*error_name)(const velk_timedate1_session* session, char* buffer,
                       size_t size);
  size_t (*error_message)(const velk_timedate1_session* session, char* buffer,
                          size_t size);
};

/* The name of the one symbol the program looks up, and its type. */
#define VELK_TIMEDATE1_ENTRY "velk_timedate1_api_v1"
typedef const struct velk_timedate1_api* (*velk_timedate1_entry)(void);

#ifdef __cplusplus
}
#endif

#endif /* VELK_TIMEDATE1_MODULE_H_ */
