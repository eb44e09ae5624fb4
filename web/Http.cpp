/*
 * Parses one HTTP/1.x request from the front of a buffer, and formats answers. ParseRequest
 * returns Incomplete until the blank line after the headers and then the Content-Length body have
 * arrived. It returns Bad with a status as soon as a limit or rule is broken. It returns Complete
 * with the bytes used, so the caller can drop them and parse again from the rest. The request's
 * accessors search linearly through the header list that ParseRequest stored in lower case.
 */
#include "web/Http.h"

#include <cctype>

namespace web {

namespace {

// A method or header name must be one or more letters, digits or the listed punctuation; any other
// byte, a space included, makes it no token.
bool IsToken(const QByteArray& word) {
  if (word.isEmpty()) return false;
  for (char c : word)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || QByteArray("!#$%&'*+-.^_`|~").contains(c)))
      return false;
  return true;
}

Parsed Bad(int status) {
  Parsed p;
  p.state = Parsed::Bad;
  p.status = status;
  return p;
}

}  // namespace

QByteArray HttpRequest::Header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

QByteArray HttpRequest::QueryValue(const QByteArray& key) const {
  for (const QByteArray& pair : query.split('&')) {
    const qsizetype eq = pair.indexOf('=');
    // A pair without '=' matches on the whole pair and yields empty, the same as an absent key;
    // the first match wins. Example: for the query "a=1&b", key a gives "1" and key b gives empty.
    if (eq < 0 ? pair == key : pair.left(eq) == key)
      return eq < 0 ? QByteArray() : QByteArray::fromPercentEncoding(pair.mid(eq + 1));
  }
  return {};
}

QByteArray HttpRequest::Cookie(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key != "cookie") continue;
    for (const QByteArray& part : value.split(';')) {
      const QByteArray item = part.trimmed();
      // The match needs "name=" at the start of a trimmed item, so cookie "sid" is not taken from
      // "xsid=..."; the value comes back undecoded.
      if (item.startsWith(name + '=')) return item.mid(name.size() + 1);
    }
  }
  return {};
}

Parsed ParseRequest(const QByteArray& bytes) {
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  // No blank line yet: the request is still incomplete, unless the bytes already exceed the header
  // limit, which no later bytes can cure.
  if (end < 0) return bytes.size() > kMaxHeaderBytes ? Bad(431) : Parsed{};
  // The limit counts the blank line's four bytes as well.
  if (end + 4 > kMaxHeaderBytes) return Bad(431);
  const QList<QByteArray> lines = bytes.left(end).split('\n');
  const QList<QByteArray> first = lines[0].trimmed().split(' ');
  // The line needs exactly three space-separated words; a double space makes an empty word and so
  // four.
  if (first.size() != 3 || !IsToken(first[0]) || !first[1].startsWith('/')) return Bad(400);
  if (first[2] != "HTTP/1.1" && first[2] != "HTTP/1.0") return Bad(505);
  Parsed p;
  HttpRequest& r = p.request;
  r.method = first[0];
  const qsizetype question = first[1].indexOf('?');
  const QByteArray rawPath = question < 0 ? first[1] : first[1].left(question);
  r.query = question < 0 ? QByteArray() : first[1].mid(question + 1);
  // Only the path is decoded, and the query is kept as sent; the check below looks at the decoded
  // form.
  r.path = QByteArray::fromPercentEncoding(rawPath);
  // A path that decodes to a NUL, a backslash or a ".." segment is no path
  // of ours, whatever it would reach.
  if (r.path.contains('\0') || r.path.contains('\\') || r.path.split('/').contains(".."))
    return Bad(400);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // Lines were split on LF, so each may keep a CR to remove; a bare LF ending is accepted too.
    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
    const qsizetype colon = line.indexOf(':');
    // A missing colon, a colon at the start, or a space before the colon makes the header bad.
    // Names are stored in lower case so that Header can compare them exactly.
    if (colon <= 0 || !IsToken(line.left(colon))) return Bad(400);
    r.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
  }
  const QByteArray connection = r.Header("connection").toLower();
  // An HTTP/1.1 connection stays open unless told to close; an HTTP/1.0 connection stays open only
  // when it asks for keep-alive.
  r.keepAlive =
      first[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
  // Any Transfer-Encoding is refused, so only Content-Length marks where the body ends.
  if (!r.Header("transfer-encoding").isEmpty()) return Bad(411);
  qsizetype length = 0;
  int lengths = 0;
  for (const auto& [key, value] : r.headers)
    if (key == "content-length") ++lengths;
  // Two Content-Length headers are refused, even when their values agree.
  if (lengths > 1) return Bad(400);
  if (lengths == 1) {
    bool ok = false;
    const QByteArray text = r.Header("content-length");
    length = text.toLongLong(&ok);
    // The sign checks refuse "+5", which the number conversion alone would accept; empty text
    // fails the conversion itself.
    if (!ok || length < 0 || text.startsWith('+') || text.startsWith('-')) return Bad(400);
    if (length > kMaxBodyBytes) return Bad(413);
  }
  // Until the whole body has arrived the result is Incomplete, and the caller parses again once
  // more bytes have come.
  if (bytes.size() < end + 4 + length) return Parsed{};
  r.body = bytes.mid(end + 4, length);
  p.state = Parsed::Complete;
  // Example: headers ending at offset 100 with Content-Length 10 consume 114 bytes.
  p.consumed = end + 4 + length;
  return p;
}

QByteArray ReasonPhrase(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // Any other code gets this generic phrase.
      return "Status";
  }
}

QByteArray FormatResponse(int status, const QList<QByteArray>& headers, const QByteArray& body,
                          bool keepAlive) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) + "\r\n";
  for (const QByteArray& h : headers) out += h + "\r\n";
  // Content-Length is always written, even for an empty body, so a kept-alive client knows where
  // the answer ends.
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  if (!keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace web
