// The spool on its own, then the writer against the stand-in server: the
// request of each API, an outage, a refused batch, a server that never
// answers, and the stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QMutex>
#include <QTemporaryDir>

#include "influx/Spool.h"
#include "influx/Writer.h"
#include "tests/influx/StandInServer.h"

namespace influx {
namespace {

using influx_test::Answer;
using influx_test::Request;
using influx_test::StandInServer;

// n lines of about 100 bytes, numbered from `first`.
QByteArray Lines(int first, int n) {
  // Each line ends with its own number, so consecutive calls join up: Lines(0, 2) + Lines(2, 2)
  // equals Lines(0, 4). The tests rely on this to compare Taken() against one Lines() call.
  QByteArray lines;
  for (int i = first; i < first + n; ++i)
    lines += "quorvin,host=pc12,module=default,sensor=1 state=\"reading\",celsius=21.5,pad=\"" +
             QByteArray(20, 'x') + "\" " + QByteArray::number(i) + "\n";
  return lines;
}

TEST(SpoolTest, KeepsBatchesInOrderAcrossARestartAndDropsTheOldestPastItsCap) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("spool");
  QString why;
  {
    // Bytes() is checked against this 1000 below, so it acts as a byte cap. Three batches of two
    // lines of about 100 bytes fit under it.
    Spool spool(folder, 1000);
    ASSERT_TRUE(spool.Open(&why)) << why.toStdString();
    // Nobody but its user: no group or other bits.
    EXPECT_EQ(QFile::permissions(folder).toInt() & 0x0077, 0);
    // std::nullopt is the sequence to keep, so nothing is protected from being dropped while these
    // batches go in.
    for (int b = 0; b < 3; ++b) ASSERT_TRUE(spool.Add(Lines(b * 2, 2), std::nullopt, &why));
    EXPECT_EQ(spool.Batches(), 3);
    EXPECT_EQ(spool.TakeDroppedLines(), 0);
  }
  // A second Spool on the same folder, after the first one is gone, finds all three batches: 6
  // lines.
  Spool spool(folder, 1000);
  ASSERT_TRUE(spool.Open(&why));
  EXPECT_EQ(spool.Lines(), 6);
  auto oldest = spool.Oldest();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->lines, Lines(0, 2));
  // The batch being sent is kept; the next oldest go to make room.
  ASSERT_TRUE(spool.Add(Lines(6, 6), oldest->sequence, &why));
  EXPECT_EQ(spool.TakeDroppedLines(), 4);
  EXPECT_LE(spool.Bytes(), 1000);
  // Once the protected batch is removed, the batch just added becomes the oldest.
  spool.Remove(oldest->sequence);
  EXPECT_EQ(spool.Oldest()->lines, Lines(6, 6));
  // Setting a batch aside takes it out of Oldest(), which leaves the spool empty, and puts one
  // file in SetAsideFolder().
  spool.SetAside(spool.Oldest()->sequence);
  EXPECT_FALSE(spool.Oldest());
  EXPECT_EQ(QDir(spool.SetAsideFolder()).entryList(QDir::Files).size(), 1);
}

class WriterFixture : public testing::Test {
 protected:
  // No api is set here. That gives the V1 request checked below (/write?db=lab). timeoutS = 1
  // yields the "within 1 s" error in the timeout test.
  Settings Base() {
    Settings s;
    s.enabled = true;
    s.url = QUrl(server_.Url());
    s.database = QStringLiteral("lab");
    s.timeoutS = 1;
    return s;
  }
  // Going by the tests, Secrets' first field gives the Basic credential and its second the Token
  // header. Log() reads log_ from the test's thread while the hook appends, hence mutex_. The
  // spool sits under dir_, so a writer made again in the same test finds what the last one left.
  std::unique_ptr<Writer> Make(const Settings& settings, Secrets secrets = {}) {
    auto writer = std::make_unique<Writer>(settings, secrets, dir_.filePath("spool"),
                                           Writer::Hooks{[this](const QString& line) {
                                             QMutexLocker lock(&mutex_);
                                             log_ << line;
                                           }});
    QString why;
    EXPECT_TRUE(writer->Start(&why)) << why.toStdString();
    return writer;
  }
  QStringList Log() {
    QMutexLocker lock(&mutex_);
    return log_;
  }
  // The lines the server took (answered 2xx), in the order it took them.
  QByteArray Taken() { return server_.Taken(); }
  void AnswerWith(std::function<Answer(int n)> how) { server_.AnswerWith(std::move(how)); }

  QTemporaryDir dir_;
  StandInServer server_;
  QMutex mutex_;
  QStringList log_;
};

TEST_F(WriterFixture, V2RequestHasItsPathTokenAndGzippedLines) {
  Settings s = Base();
  s.api = Api::V2;
  s.org = QStringLiteral("my lab");
  s.bucket = QStringLiteral("readings");
  // The base path is kept in the target with no doubled slash, and the org's blank shows up as
  // %20.
  s.url = QUrl(server_.Url() + QStringLiteral("/influx/"));
  // A default Answer is 204 with no body.
  AnswerWith([](int) { return Answer{}; });
  auto writer = Make(s, {{}, "t0ken"});
  writer->Add(Lines(0, 3));
  writer->Flush();
  // Waiting on linesWritten, not the request count, makes sure the writer has handled the answer
  // before State() is checked.
  ASSERT_TRUE(StandInServer::WaitFor([&] { return writer->State().linesWritten == 3; }, 5000));
  ASSERT_EQ(server_.Requests().size(), 1);
  const QList<Request> requests = server_.Requests();
  const Request& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/influx/api/v2/write?org=my%20lab&bucket=readings&precision=ns");
  EXPECT_EQ(r.headers.value("authorization"), "Token t0ken");
  EXPECT_EQ(r.headers.value("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.headers.value("content-encoding"), "gzip");
  EXPECT_EQ(r.lines, Lines(0, 3));
  // After a 2xx the link reads Writing and nothing is left in the spool.
  EXPECT_EQ(writer->State().link, WriterState::Link::Writing);
  EXPECT_EQ(writer->State().spoolLines, 0);
}

TEST_F(WriterFixture, V1SendsBasicCredentialsAndPlainBodiesToAServerWithoutGzip) {
  Settings s = Base();
  s.username = QStringLiteral("pc12");
  // A 415 to the first request makes the writer send the same lines again unzipped. The test
  // expects exactly two requests.
  AnswerWith([](int n) { return n == 0 ? Answer{415, "{\"error\":\"gzip\"}"} : Answer{}; });
  auto writer = Make(s, {"pw", {}});
  writer->Add(Lines(0, 2));
  writer->Flush();
  ASSERT_TRUE(StandInServer::WaitFor([&] { return writer->State().linesWritten == 2; }, 5000));
  ASSERT_EQ(server_.Requests().size(), 2);
  const QList<Request> requests = server_.Requests();
  EXPECT_EQ(requests[0].target, "/write?db=lab&precision=ns");
  EXPECT_EQ(requests[0].headers.value("authorization"),
            "Basic " + QByteArray("pc12:pw").toBase64());
  EXPECT_FALSE(requests[1].headers.contains("content-encoding"));
  EXPECT_EQ(requests[1].body, Lines(0, 2));
}

TEST_F(WriterFixture, AnOutageLosesNothingRepeatsNothingAndIsSaidOnce) {
  // Down for the first three tries (a 503, as a server starting up says),
  // while three batches come.
  AnswerWith([](int n) { return n < 3 ? Answer{503, "{\"error\":\"starting\"}"} : Answer{}; });
  // Requests 0 to 2 get 503, and everything after gets 204.
  auto writer = Make(Base());
  for (int b = 0; b < 3; ++b) {
    writer->Add(Lines(b * 10, 10));
    writer->Flush();
    // With a condition that is never true, WaitFor is just a 300 ms pause between batches.
    StandInServer::WaitFor([] { return false; }, 300);
  }
  EXPECT_EQ(writer->State().link, WriterState::Link::Failing);
  // This waits up to 20 s for all 30 lines to be written.
  ASSERT_TRUE(StandInServer::WaitFor([&] { return writer->State().linesWritten == 30; }, 20000));
  // Taken() counts only 2xx answers. Matching Lines(0, 30) exactly means no line was lost, none
  // went twice, and the order held.
  EXPECT_EQ(Taken(), Lines(0, 30));
  const QStringList log = Log();
  // Three requests got a 503, yet it is logged once. There is likewise one line with "writing to"
  // across the outage.
  EXPECT_EQ(log.filter("answered HTTP 503: starting").size(), 1) << log.join('\n').toStdString();
  EXPECT_EQ(log.filter("writing to").size(), 1);
  // lastError is empty again once writing resumes.
  EXPECT_TRUE(writer->State().lastError.isEmpty());
}

TEST_F(WriterFixture, ARefusedBatchIsSaidWithItsReasonAndSetAside) {
  AnswerWith([](int n) {
    return n < 2 ? Answer{400, "{\"error\":\"field type conflict\"}"} : Answer{};
  });
  auto writer = Make(Base());
  for (int b = 0; b < 3; ++b) {
    writer->Add(Lines(b, 1));
    writer->Flush();
    // Waiting for each request before adding the next keeps every one-line batch in a request of
    // its own.
    ASSERT_TRUE(StandInServer::WaitFor([&] { return server_.Requests().size() == b + 1; }, 5000));
  }
  ASSERT_TRUE(StandInServer::WaitFor([&] { return writer->State().linesWritten == 1; }, 5000));
  // Three requests for three batches: a batch answered 400 is not sent again.
  EXPECT_EQ(server_.Requests().size(), 3);  // none tried twice
  EXPECT_EQ(Taken(), Lines(2, 1));
  const QStringList log = Log();
  // Both refusals carry the same text, yet the line appears once.
  EXPECT_EQ(log.filter("refused a batch of 1 lines (HTTP 400: field type conflict)").size(), 1)
      << log.join('\n').toStdString();
  // Each refused batch leaves one file in set-aside.
  EXPECT_EQ(QDir(dir_.filePath("spool/set-aside")).entryList(QDir::Files).size(), 2);
}

TEST_F(WriterFixture, WrongCredentialsAreSaidOnceAndTheRowsWait) {
  AnswerWith([](int) { return Answer{401, "{\"error\":\"authorization failed\"}"}; });
  auto writer = Make(Base());
  writer->Add(Lines(0, 5));
  writer->Flush();
  // At least three requests means the writer keeps trying after a 401.
  ASSERT_TRUE(StandInServer::WaitFor([&] { return server_.Requests().size() >= 3; }, 10000));
  EXPECT_EQ(Log().filter("refused the credentials (HTTP 401: authorization failed)").size(), 1);
  // All 5 lines wait in the spool while the credentials are refused.
  EXPECT_EQ(writer->State().spoolLines, 5);
  EXPECT_EQ(writer->State().link, WriterState::Link::Failing);
}

TEST_F(WriterFixture, AServerThatNeverAnswersIsCutByTheTimeout) {
  // The first request gets no answer and is recorded with status 0. Later ones get 204.
  AnswerWith([](int n) { return n == 0 ? Answer{0, {}, true} : Answer{}; });
  auto writer = Make(Base());
  writer->Add(Lines(0, 2));
  writer->Flush();
  ASSERT_TRUE(StandInServer::WaitFor(
      [&] { return writer->State().lastError.contains("did not answer within 1 s"); }, 5000));
  ASSERT_TRUE(StandInServer::WaitFor([&] { return writer->State().linesWritten == 2; }, 5000));
  // The unanswered request has status 0, so Taken() holds the two lines once, from the retry.
  EXPECT_EQ(Taken(), Lines(0, 2));
}

TEST_F(WriterFixture, AStopSendsWhatWaitsAndLeavesTheRestForTheNextRun) {
  // Up: the stop sends the lines not yet in a batch.
  AnswerWith([](int) { return Answer{}; });
  auto writer = Make(Base());
  writer->Add(Lines(0, 4));
  // Stop with no Flush sends the 4 lines added but not yet in a batch.
  writer->Stop(5000);
  EXPECT_EQ(Taken(), Lines(0, 4));
  // The writer is destroyed before the next one opens the same spool folder.
  writer.reset();
  // Down: they stay in the spool, and the next run sends them first.
  AnswerWith([](int) { return Answer{503, {}}; });
  writer = Make(Base());
  writer->Add(Lines(4, 4));
  writer->Stop(2000);
  EXPECT_EQ(Taken(), Lines(0, 4));
  writer.reset();
  AnswerWith([](int) { return Answer{}; });
  writer = Make(Base());
  writer->Add(Lines(8, 2));
  writer->Flush();
  // The new writer counts the 4 spooled lines and the 2 new ones: 6.
  ASSERT_TRUE(StandInServer::WaitFor([&] { return writer->State().linesWritten == 6; }, 5000));
  EXPECT_EQ(Taken(), Lines(0, 10));
}

}  // namespace
}  // namespace influx
