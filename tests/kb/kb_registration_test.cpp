// The one "tool.register" request and what is logged about it.
#include "kb/kb_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bus/stdout_writer.h"
#include "cloud/link_fixture.h"
#include "kb/kb_tools.h"
#include "support/frame_io.h"

namespace orvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class KbRegistration : public CloudLinkTest {
 protected:
  bool registerTools(BusLink& bus) {
    auto done = std::make_shared<bool>(false);
    boost::asio::co_spawn(
        io_,
        [&bus, done]() -> boost::asio::awaitable<void> {
          co_await registerKbTools(bus);
          *done = true;
        },
        boost::asio::detached);
    return pumpUntil([&] { return *done; });
  }
};

TEST_F(KbRegistration, WritesOneRequestWithTheWholeCatalogue) {
  ASSERT_TRUE(registerTools(bridge_.bus));
  const auto frames = bus_.frames();
  ASSERT_EQ(frames.size(), 1u);
  const Envelope& request = frames[0];
  EXPECT_THAT(request.ID, MatchesRegex("kbreg-[0-9]+"));
  // Nothing but these members: no reply_to, result, error, one_way or meta.
  EXPECT_EQ(encodeEnvelope(request),
            R"({"jsonrpc":"2.0","id":")" + request.ID +
                R"(","kind":"REQUEST","method":"tool.register","params":{"tools":)" +
                encodeToolCatalogue(kbTools()) + "}}");
  EXPECT_EQ(bridge_.bus.pending.size(), 0u) << "the answer is not waited for";

  const auto records = logRecords("kb tools registered");
  ASSERT_EQ(records.size(), 1u) << logText();
  EXPECT_THAT(records[0], HasSubstr("level=INFO"));
  EXPECT_THAT(records[0], HasSubstr(" count=13\n"));
}

// Standard output that is gone.
class BrokenPipe final : public ByteWriter {
 public:
  Status write(std::string_view) override { return Error("write /dev/stdout: broken pipe"); }
};

TEST_F(KbRegistration, AFailedWriteIsLoggedAsAWarning) {
  BrokenPipe broken;
  StdoutWriter writer(io_.get_executor(), broken);
  IdSource ids;
  BusLink bus(io_.get_executor(), writer, ids);
  ASSERT_TRUE(registerTools(bus));
  const auto records = logRecords("kb tool.register failed");
  ASSERT_EQ(records.size(), 1u) << logText();
  EXPECT_THAT(records[0], HasSubstr("level=WARN"));
  EXPECT_THAT(records[0], HasSubstr(R"(err="write /dev/stdout: broken pipe")"));
  EXPECT_TRUE(logRecords("kb tools registered").empty());
}

}  // namespace
}  // namespace orvane::test
