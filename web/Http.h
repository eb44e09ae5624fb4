// HTTP/1.1 as the web program speaks it: one request parsed from what a
// connection has sent so far, within fixed bounds, and an answer made.
// Only what a browser and a script send: a request line, headers, and a
// body of Content-Length bytes (no chunked bodies: 411). Pure: no socket,
// no clock; any thread.
#ifndef QUORVIN_WEB_HTTP_H
#define QUORVIN_WEB_HTTP_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace web {

// The largest request line with its headers, and the largest body, that
// the program reads; a request past either is answered 431 or 413 and its
// connection closed.
inline constexpr qsizetype kMaxHeaderBytes = 8192;
inline constexpr qsizetype kMaxBodyBytes = 16384;

struct HttpRequest {
  QByteArray method;                             // "GET", "POST", ...
  QByteArray path;                               // the target's path, percent-decoded; "/" at least
  QByteArray query;                              // after "?", as sent
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, values trimmed
  QByteArray body;
  bool keepAlive = true;

  // The first header of that name (lower case), or empty.
  QByteArray Header(const QByteArray& name) const;
  // The query's value for `key`, percent-decoded; empty when absent.
  QByteArray QueryValue(const QByteArray& key) const;
  // The value of the cookie `name` in the Cookie header(s).
  QByteArray Cookie(const QByteArray& name) const;
};

struct Parsed {
  enum State { Incomplete, Complete, Bad };
  State state = Incomplete;
  int status = 400;        // Bad: the answer's status (400, 411, 413, 431, 501, 505)
  qsizetype consumed = 0;  // Complete: the request's bytes, body included
  HttpRequest request;
};

// Reads one request from the start of `bytes`.
Parsed ParseRequest(const QByteArray& bytes);

// The answer's head and body: the status line, `headers` (each "Name:
// value", without the line end), Content-Length and, unless `keepAlive`,
// "Connection: close".
QByteArray FormatResponse(int status, const QList<QByteArray>& headers, const QByteArray& body,
                          bool keepAlive);

// The reason phrase of a status the program sends.
QByteArray ReasonPhrase(int status);

}  // namespace web

#endif
