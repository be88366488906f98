#include "http/RequestReader.h"

#include "http/HTTPHeaders.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

using namespace Corvantis;

namespace {

struct TFed {
    TReadResult Result = TReadResult::NeedMore;
    std::string Body;
    std::string URL;
    bool ReadToItsEnd = false;
};

/// Feeds `bytes` in pieces of `piece` bytes (0: whole), stopping at the first final answer.
TFed FeedInPieces(std::string_view bytes, std::size_t piece) {
    THTTPData data;
    TRequestReader reader(data);
    TFed fed;
    if (piece == 0) {
        fed.Result = reader.Feed(bytes);
    } else {
        for (std::size_t at = 0; at < bytes.size() && fed.Result == TReadResult::NeedMore; at += piece) {
            fed.Result = reader.Feed(bytes.substr(at, piece));
        }
    }
    fed.Body = data.RequestHeader.Body;
    fed.URL = data.URL;
    fed.ReadToItsEnd = reader.ReadToItsEnd();
    return fed;
}

} // namespace

TEST(RequestReader, AnswersTheSameWholeAndInPieces) {
    const std::string tooLongHeader = "GET /" + std::string(kMaxHeaderBytes, 'a');
    struct Case {
        std::string bytes;
        TReadResult result;
        std::string body;
        bool readToItsEnd;
    };
    const std::vector<Case> cases = {
        {"GET /a HTTP/1.0\r\n", TReadResult::NeedMore, "", false},
        {"GET /a HTTP/1.0\r\n\r\n", TReadResult::Complete, "", true},
        {"GET /a HTTP/1.0\n\n", TReadResult::Complete, "", true},
        {"POST /a HTTP/1.0\r\nContent-Length: 3\r\n\r\nab", TReadResult::NeedMore, "", false},
        {"POST /a HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcdef", TReadResult::Complete, "abc", false},
        {"POST /a HTTP/1.0\r\nContent-Length: 0\r\n\r\n", TReadResult::Complete, "", true},
        {"POST /a HTTP/1.0\r\nContent-Length: 67108865\r\n\r\n", TReadResult::BodyTooLarge, "", false},
        {"POST /a HTTP/1.0\r\nContent-Length: 67108864\r\n\r\n", TReadResult::NeedMore, "", false},
        {tooLongHeader, TReadResult::HeaderTooLarge, "", false},
        {tooLongHeader + "\r\n\r\n", TReadResult::HeaderTooLarge, "", false},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            const TFed fed = FeedInPieces(c.bytes, piece);
            EXPECT_EQ(fed.Result, c.result) << c.bytes.substr(0, 60) << " in pieces of " << piece;
            EXPECT_EQ(fed.Body, c.body) << c.bytes.substr(0, 60) << " in pieces of " << piece;
            EXPECT_EQ(fed.ReadToItsEnd, c.readToItsEnd) << c.bytes.substr(0, 60) << " in pieces of " << piece;
            if (c.result == TReadResult::Complete) {
                EXPECT_EQ(fed.URL, "/a");
            }
        }
    }
}

TEST(RequestReader, WithoutALengthTheBodyIsWhatCameWithTheHeader) {
    EXPECT_EQ(FeedInPieces("POST /a HTTP/1.0\r\n\r\nxyz", 0).Body, "xyz");
    // Fed in pieces, the header's last piece brings none of it.
    EXPECT_EQ(FeedInPieces("POST /a HTTP/1.0\r\n\r\nxyz", 1).Body, "");
    // Bytes after the request are not part of it.
    const TFed fed = FeedInPieces("GET /a HTTP/1.0\r\n\r\nmore", 0);
    EXPECT_EQ(fed.Body, "more");
    EXPECT_FALSE(fed.ReadToItsEnd);
}

TEST(RequestReader, KeepsItsAnswerAndStartsAfreshAfterReset) {
    THTTPData data;
    TRequestReader reader(data);
    EXPECT_TRUE(reader.Empty());
    EXPECT_EQ(reader.Feed("POST /a HTTP/1.0\r\nContent-Length: 2\r\n\r\n"), TReadResult::NeedMore);
    EXPECT_TRUE(reader.InBody());
    EXPECT_FALSE(reader.Empty());
    EXPECT_EQ(reader.Feed("hi"), TReadResult::Complete);
    EXPECT_EQ(reader.Feed("GET /b HTTP/1.0\r\n\r\n"), TReadResult::Complete);
    EXPECT_EQ(data.URL, "/a");
    EXPECT_EQ(data.RequestHeader.Body, "hi");

    // The next connection starts with fresh request data and a fresh reader.
    data.Reset();
    EXPECT_FALSE(reader.Reset());
    EXPECT_TRUE(reader.Empty());
    EXPECT_EQ(reader.Feed("GET /b HTTP/1.0\r\n\r\n"), TReadResult::Complete);
    EXPECT_EQ(data.URL, "/b");
}

TEST(RequestReader, ALargeBodyKeepsTheBufferItWasReadInto) {
    THTTPData data;
    TRequestReader reader(data);
    const std::size_t length = std::size_t{4} * 1024 * 1024;
    ASSERT_EQ(reader.Feed("POST /a HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"),
              TReadResult::NeedMore);
    const std::string piece(64 * 1024, 'b');
    TReadResult result = TReadResult::NeedMore;
    for (std::size_t fed = 0; fed < length && result == TReadResult::NeedMore; fed += piece.size()) {
        result = reader.Feed(piece);
    }
    ASSERT_EQ(result, TReadResult::Complete);
    EXPECT_EQ(data.RequestHeader.Body.size(), length);
    // Room for header and body was taken once; the body did not move to a buffer of its own size.
    EXPECT_GT(data.RequestHeader.Body.capacity(), length);
}
