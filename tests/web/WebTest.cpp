// The web program's parts that need no network: requests read within their
// bounds, the login limits and sessions on a clock the test drives, the
// users file as written and read back, and the settings' refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QFile>
#include <QTemporaryDir>

#include "web/Accounts.h"
#include "web/Guard.h"
#include "web/Http.h"
#include "web/Settings.h"

namespace {

using web::Parsed;

// Each case pairs raw request bytes with the state ParseRequest is expected to give and, for Bad,
// the HTTP status expected with it; the bytes are whole buffers as a socket might have gathered
// them so far.
TEST(WebHttp, RequestsAreReadWithinTheirBounds) {
  struct Case {
    QByteArray bytes;
    Parsed::State state;
    int status;  // for Bad
  };
  const QByteArray host = "Host: h\r\n";
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n" + host + "\r\n", Parsed::Complete, 0},
      {"GET / HTTP/1.1\r\n" + host, Parsed::Incomplete, 0},
      {"POST /api/login HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", Parsed::Incomplete, 0},
      {"GET /a/../../etc/passwd HTTP/1.1\r\n\r\n", Parsed::Bad, 400},
      {"GET /%2e%2e/x HTTP/1.1\r\n\r\n", Parsed::Bad, 400},
      {"GET /a%5c..%5cx HTTP/1.1\r\n\r\n", Parsed::Bad, 400},
      {"GET /a%00 HTTP/1.1\r\n\r\n", Parsed::Bad, 400},
      {"GET http://x/ HTTP/1.1\r\n\r\n", Parsed::Bad, 400},
      {"GET / HTTP/2\r\n\r\n", Parsed::Bad, 505},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", Parsed::Bad, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", Parsed::Bad, 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", Parsed::Bad, 400},
      {"POST / HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", Parsed::Bad, 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", Parsed::Bad, 411},
      {"GET / HTTP/1.1\r\nX: " + QByteArray(web::kMaxHeaderBytes, 'a') + "\r\n\r\n", Parsed::Bad,
       431},
      // A head that never ends is refused once it passes the bound, not kept.
      {"GET / HTTP/1.1\r\nX: " + QByteArray(web::kMaxHeaderBytes, 'a'), Parsed::Bad, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.left(60).toStdString());
    // A head with no blank line yet, or a body shorter than its Content-Length (2 of 4 bytes
    // above), is expected as Incomplete rather than Bad, so a caller can wait for more bytes.
    const Parsed p = web::ParseRequest(c.bytes);
    EXPECT_EQ(p.state, c.state);
    if (c.state == Parsed::Bad) EXPECT_EQ(p.status, c.status);
  }
  // Two requests in one buffer: a POST with a three-byte body followed straight away by a GET, as
  // a pipelining client sends them.
  const QByteArray two =
      "POST /api/modules/bath/set?x=1&since_ms=5 HTTP/1.1\r\nHost: h\r\nCookie: a=1; "
      "quorvin_session=S\r\n"
      "Content-Length: 3\r\n\r\nabcGET / HTTP/1.0\r\n\r\n";
  const Parsed first = web::ParseRequest(two);
  ASSERT_EQ(first.state, Parsed::Complete);
  EXPECT_EQ(first.request.path, "/api/modules/bath/set");
  // The query string is expected to be split off the path and still be readable by key.
  EXPECT_EQ(first.request.QueryValue("since_ms"), "5");
  EXPECT_EQ(first.request.Cookie("quorvin_session"), "S");
  EXPECT_EQ(first.request.body, "abc");
  // An HTTP/1.1 request with no Connection header is expected to keep the connection open.
  EXPECT_TRUE(first.request.keepAlive);
  // `consumed` is expected to cover the first head plus its three body bytes, so the rest of the
  // buffer starts at "GET" and parses on its own.
  const Parsed second = web::ParseRequest(two.mid(first.consumed));
  ASSERT_EQ(second.state, Parsed::Complete);
  EXPECT_FALSE(second.request.keepAlive) << "HTTP/1.0 closes unless asked";
}

TEST(WebGuard, FiveFailuresLockANameForFiveMinutes) {
  web::LoginGuard guard;
  using V = web::LoginGuard::Verdict;
  // The tries come from four different addresses ("a0" to "a3"), so what locks the name here is
  // the count per name and not per address.
  int64_t now = 1000;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(guard.Try("vic", "a" + QString::number(i), now), V::Go);
    // Failed is expected to record one failure and answer whether that failure has now locked the
    // name.
    EXPECT_FALSE(guard.Failed("vic", now));
  }
  ASSERT_EQ(guard.Try("vic", "b", now), V::Go);
  EXPECT_TRUE(guard.Failed("vic", now)) << "the fifth locks, whatever address it came from";
  EXPECT_EQ(guard.Try("vic", "c", now + 1000), V::NameLocked);
  EXPECT_EQ(guard.Try("ann", "c", now + 1000), V::Go) << "other names are not locked";
  // One millisecond before kLockMs has passed the name is still locked; at exactly kLockMs it is
  // free again.
  EXPECT_EQ(guard.Try("vic", "c", now + web::LoginGuard::kLockMs - 1), V::NameLocked);
  now += web::LoginGuard::kLockMs;
  EXPECT_EQ(guard.Try("vic", "c", now), V::Go);
  EXPECT_FALSE(guard.Failed("vic", now)) << "a lock that ran out counts anew";
  guard.Succeeded("vic");

  // One address may not try every name in turn.
  web::LoginGuard perAddress;
  // These tries use a different name each time and record no failures, so the address is limited
  // by the number of tries alone.
  for (int i = 0; i < web::LoginGuard::kAddressTries; ++i)
    ASSERT_EQ(perAddress.Try("n" + QString::number(i), "x", 0), V::Go);
  // At time 1 the window that opened at time 0 is still running, so address "x" is turned away
  // while "y" is not.
  EXPECT_EQ(perAddress.Try("other", "x", 1), V::AddressLimited);
  EXPECT_EQ(perAddress.Try("other", "y", 1), V::Go);
  // At kAddressWindowMs, counted from the first try at 0, the window has passed and "x" may try
  // again.
  EXPECT_EQ(perAddress.Try("other", "x", web::LoginGuard::kAddressWindowMs), V::Go);
}

TEST(WebSessions, EndWhenIdleOrOldAndOnRequest) {
  web::Sessions sessions;
  const web::Grant ann{"ann", web::Role::Operator, {}};
  // Both sessions start at time 0, so their idle and lifetime clocks start together.
  const QByteArray id = sessions.Create(ann, 0).id;
  const QByteArray other = sessions.Create({"vic", web::Role::Viewer, {}}, 0).id;
  EXPECT_NE(id, other);
  // 43 is the length of 32 bytes in base64 without padding, the same form AddToken below uses for
  // its secrets.
  EXPECT_GE(id.size(), 43);
  // This Find is expected to refresh the idle clock of `id` only; `other`, never used, runs out at
  // kIdleMs.
  ASSERT_TRUE(sessions.Find(id, web::Sessions::kIdleMs - 1));
  EXPECT_FALSE(sessions.Find(other, web::Sessions::kIdleMs)) << "idle too long";
  // Used often, but not past its lifetime.
  for (int64_t t = web::Sessions::kIdleMs; t < web::Sessions::kLifetimeMs; t += 3600000)
    ASSERT_TRUE(sessions.Find(id, t));
  // Use every hour keeps the session from going idle, but kLifetimeMs after Create it ends anyway.
  EXPECT_FALSE(sessions.Find(id, web::Sessions::kLifetimeMs));
  const QByteArray again = sessions.Create(ann, 0).id;
  // Removing an account is expected to end every session that was created for it.
  sessions.RemoveAccount("ann");
  EXPECT_FALSE(sessions.Find(again, 1));
  // Empty secrets are expected never to match, even each other.
  EXPECT_FALSE(web::SameSecret("", ""));
  EXPECT_FALSE(web::SameSecret("abc", "abd"));
  EXPECT_TRUE(web::SameSecret("abc", "abc"));
}

TEST(WebAccounts, TheUsersFileAsWrittenAndReadBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath("web-users");
  web::Accounts accounts;
  // AddUser answers with an empty string when the account was added, and with a sentence
  // otherwise.
  ASSERT_EQ(accounts.AddUser("ann", web::Role::Operator, {"bath"}, "pw one"), QString());
  ASSERT_EQ(accounts.AddUser("vic", web::Role::Viewer, {}, "pw two"), QString());
  EXPECT_FALSE(accounts.AddUser("ann", web::Role::Viewer, {}, "x").isEmpty());
  // A space would split the line into too many fields when the file is read back, so such a name
  // is refused.
  EXPECT_FALSE(accounts.AddUser("a b", web::Role::Viewer, {}, "x").isEmpty());
  EXPECT_FALSE(accounts.AddUser("bob", web::Role::Viewer, {}, "").isEmpty());
  QString why;
  const auto secret = accounts.AddToken("cron", web::Role::Viewer, {}, &why);
  ASSERT_TRUE(secret) << why.toStdString();
  // getgrnam finds no such group, so the new file is expected to stay 0600 with no group change.
  ASSERT_EQ(accounts.Save(path, "no-such-group-here"), QString());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "no group to give it to: the owner's alone";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  // The file holds only the Argon2id hash of the password and the digest of the token, never
  // either secret.
  EXPECT_FALSE(text.contains("pw one"));
  EXPECT_FALSE(text.contains(*secret));

  const auto back = web::Accounts::Load(path, &why);
  ASSERT_TRUE(back) << why.toStdString();
  // List puts users before tokens and writes an empty module list as "*".
  EXPECT_EQ(back->List(),
            (QStringList{"ann operator bath", "vic viewer *", "token cron viewer *"}));
  const auto ann = back->LogIn("ann", "pw one");
  ASSERT_TRUE(ann);
  EXPECT_TRUE(ann->MayOperate("bath"));
  EXPECT_FALSE(ann->MayOperate("oven"));
  EXPECT_FALSE(back->LogIn("ann", "pw two"));
  EXPECT_FALSE(back->LogIn("nobody", "pw one"));
  const auto vic = back->LogIn("vic", "pw two");
  ASSERT_TRUE(vic);
  EXPECT_FALSE(vic->MayOperate("bath"));
  EXPECT_EQ(back->TokenGrant(*secret)->name, "cron");
  // Changing the first character of the secret changes its digest, so no token matches.
  EXPECT_FALSE(back->TokenGrant(QByteArray(*secret).replace(0, 1, "?")));

  // A file changed by hand into something else is refused, not half read.
  QFile broken(dir.filePath("broken"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  // "superuser" is no role, so the second line is refused; the line number counts the comment line
  // too.
  broken.write("# accounts\nuser ann superuser * $argon2id$x\n");
  broken.close();
  EXPECT_FALSE(web::Accounts::Load(broken.fileName(), &why));
  EXPECT_TRUE(why.contains("line 2")) << why.toStdString();
  // A file that does not exist loads as an empty set of accounts, not as an error.
  EXPECT_TRUE(web::Accounts::Load(dir.filePath("missing"), &why)->List().isEmpty());
}

// ReadSettings must accept each case; only CheckSettings decides, an empty answer meaning the
// program would start.
TEST(WebSettings, AnOpenAddressNeedsTlsOrAProxy) {
  struct Case {
    QStringList arguments;
    bool starts;
  };
  const Case cases[] = {
      {{}, true},
      {{"--listen", "127.0.0.1:9000"}, true},
      {{"--listen", "[::1]:9000"}, true},
      {{"--listen", "0.0.0.0:8427"}, false},
      {{"--listen", "192.0.2.7:8427"}, false},
      {{"--listen", "0.0.0.0:8427", "--behind-proxy"}, true},
      {{"--listen", "0.0.0.0:8427", "--tls-cert", "c.pem", "--tls-key", "k.pem"}, true},
      {{"--listen", "0.0.0.0:8427", "--tls-cert", "c.pem"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(u' ').toStdString());
    QString why;
    const auto settings =
        web::ReadSettings(QStringList{"--config", "/dev/null"} + c.arguments, &why);
    ASSERT_TRUE(settings) << why.toStdString();
    EXPECT_EQ(web::CheckSettings(*settings).isEmpty(), c.starts);
  }
  QString why;
  // These two are refused by ReadSettings itself, before CheckSettings would see them.
  EXPECT_FALSE(web::ReadSettings({"--config", "/dev/null", "--listen", "localhost"}, &why));
  EXPECT_FALSE(web::ReadSettings({"--config", "/dev/null", "--port", "1"}, &why));
  EXPECT_EQ(web::ReadSettings({"--config", "/dev/null"}, &why)->port, web::kDefaultPort);
}

}  // namespace
