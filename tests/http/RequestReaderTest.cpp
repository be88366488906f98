/*
 * Tests the incremental request reader. A TRequestReader bound to one THTTPData is fed raw bytes
 * and answers NeedMore until the head and any announced body are in, or until it reaches a final
 * answer: Complete, Unusable, HeaderTooLarge or BodyTooLarge. Most cases are fed whole, a byte at
 * a time and in 7-byte pieces, and must answer alike, so no rule may depend on where a read splits
 * the stream. After Complete, the URL and body sit in the THTTPData, and ReadToItsEnd reports how
 * the input ended against the request.
 */
#include "http/RequestReader.h"

#include "http/HTTPHeaders.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

using namespace Corvantis;

namespace {

// What one feeding run left: the last answer, the body and URL copied out of the THTTPData, and
// the reader's ReadToItsEnd. Copying lets the reader and data die with the helper.
struct TFed {
    TReadResult Result = TReadResult::NeedMore;
    std::string Body;
    std::string URL;
    bool ReadToItsEnd = false;
};

/// Feeds `bytes` in pieces of `piece` bytes (0: whole), stopping at the first final answer.
TFed FeedInPieces(std::string_view bytes, std::size_t piece) {
    // Stops at the first answer other than NeedMore, so bytes after a final answer are never fed.
    // With piece 0 the single Feed sees everything, which is how bytes after the head can land in
    // Body only when fed whole.
    THTTPData data;
    TRequestReader reader(data);
    TFed fed;
    if (piece == 0) {
        fed.Result = reader.Feed(bytes);
    } else {
        // substr clamps the last piece to what remains, so a length that is not a multiple of the
        // piece size is fully fed.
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

// A head without its blank line waits, and LF-only endings complete. A Content-Length body is cut
// to its length, and the surplus stays out of Body. A length of 67108864 waits for its body, while
// one byte more is BodyTooLarge at once, judged from the header alone.
TEST(RequestReader, AnswersTheSameWholeAndInPieces) {
    // With kMaxHeaderBytes letters after GET /, the head passes the limit before any line end
    // arrives. It is refused the same way with or without the closing blank line.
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
        // The blank after the colon is optional: the body is read to the length, in any piece.
        {"POST /a HTTP/1.0\r\nContent-Length:5\r\n\r\nabcdef", TReadResult::Complete, "abcde", false},
        {"POST /a HTTP/1.0\r\nContent-Length:\t5\r\n\r\nabcde", TReadResult::Complete, "abcde", false},
        {"POST /a HTTP/1.0\r\nContent-Length: 67108865\r\n\r\n", TReadResult::BodyTooLarge, "", false},
        {"POST /a HTTP/1.0\r\nContent-Length: 67108864\r\n\r\n", TReadResult::NeedMore, "", false},
        {tooLongHeader, TReadResult::HeaderTooLarge, "", false},
        {tooLongHeader + "\r\n\r\n", TReadResult::HeaderTooLarge, "", false},
    };
    for (const auto& c : cases) {
        // Piece 0 feeds the whole input at once, 1 feeds a byte at a time, and 7 splits lines and
        // CR LF pairs at varying places.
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

// Content-Length must be plain decimal digits: a sign, hex, letters, a list or a unit make the
// request Unusable, while 20 digits exceed the bound. Repeated lengths pass only when they agree,
// whatever their case or blanks. Chunked coding must stand alone and without a length, and
// identity with a length is accepted. NUL, CR, tab, other control bytes and DEL in a request line
// are Unusable. So are NUL or a lone CR in a header line, though a tab is allowed there and LF and
// CR LF endings may mix.
TEST(RequestReader, RefusesARequestWhoseLengthOrRequestLineItCannotTakeAsItStands) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string bytes;
        TReadResult result;
    };
    const std::string post = "POST /a HTTP/1.0\r\n";
    const std::vector<Case> cases = {
        {"negative", post + "Content-Length: -1\r\n\r\nhello", TReadResult::Unusable},
        {"letters", post + "Content-Length: abc\r\n\r\nhello", TReadResult::Unusable},
        {"plus sign", post + "Content-Length: +5\r\n\r\nhello", TReadResult::Unusable},
        {"hexadecimal", post + "Content-Length: 0x5\r\n\r\nhello", TReadResult::Unusable},
        {"a list", post + "Content-Length: 5, 5\r\n\r\nhello", TReadResult::Unusable},
        {"a unit after it", post + "Content-Length: 5 bytes\r\n\r\nhello", TReadResult::Unusable},
        {"20 digits", post + "Content-Length: 12345678901234567890\r\n\r\nhello", TReadResult::BodyTooLarge},
        {"lines that disagree", post + "Content-Length: 5\r\nContent-Length: 100\r\n\r\nhello",
         TReadResult::Unusable},
        {"lines that agree", post + "Content-Length: 5\r\ncontent-length:  5\r\n\r\nhello",
         TReadResult::Complete},
        {"lines that disagree, one without a blank",
         post + "Content-Length: 5\r\nContent-Length:3\r\n\r\nhello", TReadResult::Unusable},
        {"chunked without length", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         TReadResult::Complete},
        {"chunked then another coding", post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
         TReadResult::Unusable},
        {"chunked with a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\nhello",
         TReadResult::Unusable},
        {"identity", post + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello",
         TReadResult::Complete},
        {"NUL in the request line", "GET /a\0.pl HTTP/1.0\r\n\r\n"s, TReadResult::Unusable},
        {"NUL in a later request line", "GET /b.pl HTTP/1.0\r\nGET /a\0.pl HTTP/1.0\r\n\r\n"s,
         TReadResult::Unusable},
        {"CR in the request line", "GET /a\r.pl HTTP/1.0\r\n\r\n", TReadResult::Unusable},
        {"tab in the request line", "GET /a\t.pl HTTP/1.0\r\n\r\n", TReadResult::Unusable},
        {"control byte", "GET /a\x01.pl HTTP/1.0\r\n\r\n", TReadResult::Unusable},
        {"DEL", "GET /a\x7f.pl HTTP/1.0\r\n\r\n", TReadResult::Unusable},
        {"another method", "DELETE /a\0.pl HTTP/1.0\r\n\r\n"s, TReadResult::Unusable},
        {"NUL before the method's end", "GET\0 /b HTTP/1.0\r\n\r\n"s, TReadResult::Unusable},
        {"NUL in a request line after a lone CR", "X-Note: a\rGET /a\0.pl HTTP/1.0\r\n\r\n"s,
         TReadResult::Unusable},
        {"NUL in a header line", "GET /a HTTP/1.0\r\nX-Note: a\0b\r\nCookie: c\r\n\r\n"s,
         TReadResult::Unusable},
        {"lone CR in a header line", "GET /a HTTP/1.0\r\nX-Note: a\rGET /b HTTP/1.0\r\n\r\n",
         TReadResult::Unusable},
        {"tab in a header line", "GET /a HTTP/1.0\r\nX-Note: a\tb\r\n\r\n", TReadResult::Complete},
        {"line ends of both kinds", "GET /a HTTP/1.0\nHost: h\r\n\n", TReadResult::Complete},
    };
    for (const auto& c : cases) {
        const TFed fed = FeedInPieces(c.bytes, 0);
        EXPECT_EQ(fed.Result, c.result) << c.name;
        if (c.result == TReadResult::Complete) {
            EXPECT_EQ(fed.URL, "/a") << c.name;
        }
    }
}

// Chunk sizes are bare hex, optionally followed by blanks and ;extensions. Each chunk's data must
// be followed by CR LF exactly; a bare LF after the size or the data is Unusable. A zero chunk and
// a trailer up to a blank line complete the body, and later bytes are not part of it. The running
// total is held to the body bound, as is a size too long for 64 bits. A size line longer than
// kMaxChunkLineBytes without an end is Unusable.
TEST(RequestReader, DecodesAChunkedBodyWithinTheBodyBound) {
    const std::string post = "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // One byte short of the bound: the chunk "3ffffff" holds it.
    std::string nearlyAll;
    nearlyAll.resize(kMaxBodyBytes - 1, 'x');
    struct Case {
        std::string name;
        std::string chunks;
        TReadResult result;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", TReadResult::Complete, "hello"},
        {"many chunks", "3\r\nabc\r\n1\r\nd\r\nA\r\n0123456789\r\n0\r\n\r\n", TReadResult::Complete,
         "abcd0123456789"},
        {"no data", "0\r\n\r\n", TReadResult::Complete, ""},
        {"extensions", "5;name=value\r\nhello\r\n4 ; x\r\n\r\n\r\n\r\n0;last\r\n\r\n", TReadResult::Complete,
         "hello\r\n\r\n"},
        {"a trailer", "2\r\nok\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", TReadResult::Complete, "ok"},
        {"bytes after the last chunk", "2\r\nok\r\n0\r\n\r\nGET / HTTP/1.0\r\n\r\n", TReadResult::Complete,
         "ok"},
        {"not yet the last chunk", "2\r\nok\r\n", TReadResult::NeedMore, ""},
        {"not yet the trailer's end", "2\r\nok\r\n0\r\n", TReadResult::NeedMore, ""},
        {"bad hex", "5x\r\nhello\r\n0\r\n\r\n", TReadResult::Unusable, ""},
        {"no size", "\r\nhello\r\n0\r\n\r\n", TReadResult::Unusable, ""},
        {"a sign", "+5\r\nhello\r\n0\r\n\r\n", TReadResult::Unusable, ""},
        {"a missing CR LF after the data", "5\r\nhelloX0\r\n\r\n", TReadResult::Unusable, ""},
        {"a bare LF after the data", "5\r\nhello\n0\r\n\r\n", TReadResult::Unusable, ""},
        {"a bare LF after the size", "5\nhello\r\n0\r\n\r\n", TReadResult::Unusable, ""},
        {"a chunk over the bound", "4000001\r\nx", TReadResult::BodyTooLarge, ""},
        {"chunks over the bound together", "3ffffff\r\n" + nearlyAll + "\r\n2\r\nxx\r\n",
         TReadResult::BodyTooLarge, ""},
        {"a size beyond 64 bits", "100000000000000000\r\n", TReadResult::BodyTooLarge, ""},
        {"a size line without end", std::string(kMaxChunkLineBytes + 1, '1'), TReadResult::Unusable, ""},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            // The case near the bound runs only whole, sparing millions of one-byte Feed calls.
            if (piece != 0 && c.chunks.size() > 100000) {
                continue;
            }
            THTTPData data;
            TRequestReader reader(data);
            const std::string bytes = post + c.chunks;
            TReadResult result = TReadResult::NeedMore;
            for (std::size_t at = 0; at < bytes.size() && result == TReadResult::NeedMore;
                 at += piece == 0 ? bytes.size() : piece) {
                result = reader.Feed(std::string_view(bytes).substr(at, piece == 0 ? bytes.size() : piece));
            }
            EXPECT_EQ(result, c.result) << c.name << " in pieces of " << piece;
            if (c.result == TReadResult::Complete) {
                EXPECT_EQ(data.RequestHeader.Body, c.body) << c.name << " in pieces of " << piece;
                // The decoded length stands as the request's length.
                EXPECT_EQ(data.RequestHeader.ContentLength, std::to_string(c.body.size())) << c.name;
                // After a chunked body, ReadToItsEnd stays false.
                EXPECT_FALSE(reader.ReadToItsEnd()) << c.name;
            }
        }
    }
}

// Bytes are refused at once only when no request head could contain them so far, such as a binary
// handshake, NUL, a byte no method begins with, or a control byte or lone CR in the first line.
// Anything that might still become a head waits for the head's end.
TEST(RequestReader, RefusesBytesThatCanBeginNoRequestBeforeTheHeadEnds) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string bytes;
        TReadResult result;
    };
    const std::vector<Case> cases = {
        {"a TLS ClientHello", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, TReadResult::Unusable},
        {"telnet negotiation", "\xff\xfd\x18\xff\xfd\x20"s, TReadResult::Unusable},
        {"a NUL first", "\0GET / HTTP/1.0"s, TReadResult::Unusable},
        {"a character no method begins with", "<GET / HTTP/1.0", TReadResult::Unusable},
        {"a control byte in the first line", "GET /a\x1b[A", TReadResult::Unusable},
        {"a lone CR in the first line", "GET /a\rx", TReadResult::Unusable},
        {"a NUL after the method", "USER\0"s, TReadResult::Unusable},
        // Each of these may yet become a request: it waits for its head's end.
        {"a command of another protocol", "USER anonymous\r\n", TReadResult::NeedMore},
        {"an SSH greeting", "SSH-2.0-OpenSSH_9.6\r\n", TReadResult::NeedMore},
        {"a request line alone", "GET / HTTP/1.0\r\n", TReadResult::NeedMore},
        {"a head sent halfway", "GET / HTTP/1.0\r\nHost: h\r\nUser-Ag", TReadResult::NeedMore},
        {"a line end before the request", "\r\nGET / HTTP/1.0\r", TReadResult::NeedMore},
        {"a blank before the method", " GET / HTTP/1.0\r\n", TReadResult::NeedMore},
        {"a byte beyond ASCII in the URL", "GET /caf\xe9 HTTP/1.0\r\n", TReadResult::NeedMore},
        {"a control byte in a later line", "GET / HTTP/1.0\r\nX-A: \x01", TReadResult::NeedMore},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            EXPECT_EQ(FeedInPieces(c.bytes, piece).Result, c.result) << c.name << " in pieces of " << piece;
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

// Once Complete, further Feed calls keep answering Complete and leave the first request's URL and
// body in place. Only resetting both the data and the reader, whose Reset returns false here, lets
// a new request be read.
TEST(RequestReader, KeepsItsAnswerAndStartsAfreshAfterReset) {
    THTTPData data;
    TRequestReader reader(data);
    EXPECT_TRUE(reader.Empty());
    EXPECT_EQ(reader.Feed("POST /a HTTP/1.0\r\nContent-Length: 2\r\n\r\n"), TReadResult::NeedMore);
    // After the head announces two bytes, the reader is in the body and no longer empty.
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

// Feeds a 4 MiB body in 64 KiB pieces after its head.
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
