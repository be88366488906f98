#include "http/RequestReader.h"

#include "http/HTTPHeaders.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace Corvantis {

namespace {

/// The request buffer kept from one request to the next; a larger one is given back.
constexpr std::size_t kKeptRequestBuffer = std::size_t{64} * 1024;

bool HoldsControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

/// True when the raw header block holds a NUL or a CR that ends no line, or a request line that
/// holds a control byte. The parser ends its text at a NUL and a line at any CR, so with either
/// it would take a cut line as the request (and read the header lines after it otherwise than
/// they were sent).
bool HoldsUnusableByte(std::string_view headerText) {
    while (!headerText.empty()) {
        const std::size_t lineEnd = headerText.find('\n');
        std::string_view line = headerText.substr(0, lineEnd);
        headerText = lineEnd == std::string_view::npos ? std::string_view() : headerText.substr(lineEnd + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos ||
            (IsRequestLine(line) && HoldsControlByte(line))) {
            return true;
        }
    }
    return false;
}

/// True when the parsed request cannot be served as it stands (see TReadResult::Unusable).
bool IsUnusable(std::string_view headerText, const TRequestHeader& header) {
    // A length beside chunks would let another reader of the request take another body.
    const bool framed = !header.HasTransferCoding() || (header.IsChunked() && header.ContentLength.empty());
    return (!header.ContentLength.empty() && !ParseClientContentLength(header.ContentLength)) || !framed ||
           HoldsUnusableByte(headerText);
}

/// The size of a chunk-size line: its hexadecimal digits, then nothing or the chunk extensions
/// (after a ";", blanks allowed before it), which are skipped. None for another line; a size
/// beyond 64 bits counts as the largest.
std::optional<std::uint64_t> ChunkSize(std::string_view line) {
    constexpr std::uint64_t kLargest = ~std::uint64_t{0};
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        const char c = line[digits];
        int value = 0;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            break;
        }
        size = size > (kLargest >> 4) ? kLargest : (size << 4) | static_cast<std::uint64_t>(value);
    }
    const std::string_view rest = line.substr(digits);
    const std::size_t extension = rest.find_first_not_of(" \t");
    if (digits == 0 || (extension != std::string_view::npos && rest[extension] != ';')) {
        return std::nullopt;
    }
    return size;
}

} // namespace

void ReleaseRequestBuffer(std::string& buffer) {
    if (buffer.capacity() > kKeptRequestBuffer) {
        // Assigning an empty string would keep the room.
        std::string().swap(buffer);
    } else {
        buffer.clear();
    }
}

TReadResult TRequestReader::Feed(std::string_view bytes) {
    if (FResult != TReadResult::NeedMore) {
        return FResult;
    }
    FBytes.append(bytes);
    FResult = Advance();
    if (FResult == TReadResult::Complete) {
        TakeBody();
    }
    return FResult;
}

TReadResult TRequestReader::Advance() {
    if (!FInBody) {
        // Only the tail that may hold a new end of the block is searched, so a client sending
        // one byte at a time costs no more than one sending it whole.
        const std::size_t from = FScanFrom >= 3 ? FScanFrom - 3 : 0;
        const bool mayEnd = FBytes.find("\n\n", from) != std::string::npos ||
                            FBytes.find("\r\n\r\n", from) != std::string::npos;
        FScanFrom = FBytes.size();
        // Bytes that can begin no request are refused at once, without waiting for a head that
        // will never end.
        if (FirstLineRefused()) {
            return TReadResult::Unusable;
        }
        const auto split = mayEnd ? SplitRequest(FBytes) : std::nullopt;
        if (!split) {
            return FBytes.size() > kMaxHeaderBytes ? TReadResult::HeaderTooLarge : TReadResult::NeedMore;
        }
        if (split->BodyOffset > kMaxHeaderBytes) {
            return TReadResult::HeaderTooLarge;
        }
        FData.ParseRequest(split->HeaderText);
        if (IsUnusable(split->HeaderText, FData.RequestHeader)) {
            return TReadResult::Unusable;
        }
        FBodyOffset = split->BodyOffset;
        FInBody = true;
        if (FData.RequestHeader.IsChunked()) {
            FChunked = true;
            FDecodedEnd = FBodyOffset;
            FRawPos = FBodyOffset;
            return DecodeChunks();
        }
        const auto announced = ParseClientContentLength(FData.RequestHeader.ContentLength);
        if (announced && *announced > kMaxBodyBytes) {
            return TReadResult::BodyTooLarge;
        }
        // Without a length the body is what came with the header.
        FBodyLength = announced ? static_cast<std::size_t>(*announced) : FBytes.size() - FBodyOffset;
        // Room for the whole request at once: growing step by step would leave the smaller
        // steps with the allocator.
        FBytes.reserve(FBodyOffset + FBodyLength);
    } else if (FChunked) {
        return DecodeChunks();
    }
    return FBytes.size() - FBodyOffset >= FBodyLength ? TReadResult::Complete : TReadResult::NeedMore;
}

TReadResult TRequestReader::DecodeChunks() {
    const TReadResult result = DecodeChunkParts();
    if (result == TReadResult::NeedMore && FRawPos > FDecodedEnd) {
        // What is left undecoded is at most a line or a line end.
        FBytes.erase(FDecodedEnd, FRawPos - FDecodedEnd);
        FRawPos = FDecodedEnd;
    }
    return result;
}

TReadResult TRequestReader::DecodeChunkParts() {
    for (;;) {
        const std::string_view raw = std::string_view(FBytes).substr(FRawPos);
        switch (FChunkPart) {
        case TChunkPart::Size:
        case TChunkPart::Trailer: {
            const std::size_t lineEnd = raw.find("\r\n");
            if (std::min(lineEnd, raw.size()) > kMaxChunkLineBytes) {
                return TReadResult::Unusable;
            }
            if (lineEnd == std::string_view::npos) {
                return TReadResult::NeedMore;
            }
            FFraming += lineEnd + 2;
            if (FFraming > kMaxBodyBytes) {
                return TReadResult::BodyTooLarge;
            }
            FRawPos += lineEnd + 2;
            if (FChunkPart == TChunkPart::Trailer) {
                if (lineEnd == 0) {
                    return TReadResult::Complete;
                }
                break;
            }
            const std::optional<std::uint64_t> size = ChunkSize(raw.substr(0, lineEnd));
            if (!size) {
                return TReadResult::Unusable;
            }
            if (*size > kMaxBodyBytes - (FDecodedEnd - FBodyOffset)) {
                return TReadResult::BodyTooLarge;
            }
            FChunkLeft = static_cast<std::size_t>(*size);
            FChunkPart = FChunkLeft == 0 ? TChunkPart::Trailer : TChunkPart::Data;
            break;
        }
        case TChunkPart::Data: {
            const std::size_t take = std::min(FChunkLeft, raw.size());
            if (take == 0) {
                return TReadResult::NeedMore;
            }
            if (FDecodedEnd != FRawPos) {
                std::memmove(FBytes.data() + FDecodedEnd, FBytes.data() + FRawPos, take);
            }
            FDecodedEnd += take;
            FRawPos += take;
            FChunkLeft -= take;
            if (FChunkLeft == 0) {
                FChunkPart = TChunkPart::DataEnd;
            }
            break;
        }
        case TChunkPart::DataEnd: {
            // The chunk's data ends with its line end, which may still be on its way.
            constexpr std::string_view kLineEnd = "\r\n";
            const std::size_t have = std::min(raw.size(), kLineEnd.size());
            if (raw.substr(0, have) != kLineEnd.substr(0, have)) {
                return TReadResult::Unusable;
            }
            if (have < kLineEnd.size()) {
                return TReadResult::NeedMore;
            }
            FFraming += 2;
            FRawPos += 2;
            FChunkPart = TChunkPart::Size;
            break;
        }
        }
    }
}

bool TRequestReader::FirstLineRefused() {
    // Only the bytes that came since the last look are looked at, up to the first line's end.
    for (; !FFirstLineDone && FLineAt < FBytes.size(); ++FLineAt) {
        const auto c = static_cast<unsigned char>(FBytes[FLineAt]);
        if (!FLineBegun) {
            // Line ends before the request line are passed over, and so is a blank before its
            // method; any other first byte (a TLS handshake's 0x16, telnet's 0xFF) begins none.
            if (c == '\r' || c == '\n') {
                continue;
            }
            FLineBegun = true;
            if (!IsTokenChar(static_cast<char>(c)) && c != ' ') {
                return true;
            }
            continue;
        }
        if (c == '\n') {
            FFirstLineDone = true;
        } else if (c == '\r') {
            // A CR ends the line when its LF follows; the next look tells when it has not come.
            if (FLineAt + 1 == FBytes.size()) {
                return false;
            }
            if (FBytes[FLineAt + 1] != '\n') {
                return true;
            }
        } else if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

void TRequestReader::TakeBody() {
    if (FChunked) {
        // Framed by its chunks: the decoded body, its length the request's length.
        FBytes.resize(FDecodedEnd);
        FBytes.erase(0, FBodyOffset);
        FData.RequestHeader.ContentLength = std::to_string(FBytes.size());
        FData.RequestHeader.Body.swap(FBytes);
        ReleaseRequestBuffer(FBytes);
        return;
    }
    FReadToItsEnd = FBodyLength == 0 && FBytes.size() == FBodyOffset;
    // The body keeps the request's buffer: a large body is not copied.
    FBytes.resize(FBodyOffset + FBodyLength);
    FBytes.erase(0, FBodyOffset);
    FData.RequestHeader.Body.swap(FBytes);
    ReleaseRequestBuffer(FBytes);
}

bool TRequestReader::Reset() {
    const bool large = FBytes.capacity() >= kLargeBufferBytes;
    ReleaseRequestBuffer(FBytes);
    FResult = TReadResult::NeedMore;
    FInBody = false;
    FReadToItsEnd = false;
    FScanFrom = 0;
    FLineAt = 0;
    FLineBegun = false;
    FFirstLineDone = false;
    FBodyOffset = 0;
    FBodyLength = 0;
    FChunked = false;
    FChunkPart = TChunkPart::Size;
    FDecodedEnd = 0;
    FRawPos = 0;
    FChunkLeft = 0;
    FFraming = 0;
    return large;
}

} // namespace Corvantis
