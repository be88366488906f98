#pragma once
/// The framing of one request as its bytes arrive: where the header block ends, how long the body
/// is, and whether either is larger than the server reads. Pure: it is fed bytes and answers; the
/// connection keeps the socket, the timers and the lifetime.

#include <cstddef>
#include <string>
#include <string_view>

namespace Corvantis {

class THTTPData;

/// The largest header block read, its empty line included.
inline constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
/// The largest body read (the Content-Length a request may announce, the length of a chunked
/// body once decoded, and the most bytes of chunk lines and trailers around it).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} * 1024 * 1024;
/// The longest chunk-size line of a chunked body (its extensions included), and trailer line.
inline constexpr std::size_t kMaxChunkLineBytes = std::size_t{4} * 1024;

/// What the bytes taken in so far make of the request.
enum class TReadResult {
    NeedMore,       ///< the request is not whole yet
    Complete,       ///< header and body are in the request data
    HeaderTooLarge, ///< no end of the header block within kMaxHeaderBytes
    BodyTooLarge,   ///< the header announces more than kMaxBodyBytes, or the chunks hold more
    /// The request cannot be served as it stands: its length is not one decimal number (or its
    /// Content-Length lines disagree), its body has a transfer coding other than chunked alone or
    /// chunked beside a length, a chunk is malformed, its header block holds a NUL or a CR that
    /// ends no line, or its request line holds a control byte. Known as soon as the first line
    /// shows it: a first byte that can begin no method word, or a control byte other than its line
    /// end.
    Unusable,
};

/// Reads one request into a THTTPData: the header block is parsed into it as soon as its empty
/// line has come, the body is moved into its RequestHeader.Body once whole. The body announced by
/// Content-Length is read to its length; a chunked body to its last chunk and trailer, decoded as
/// it comes (chunk extensions and trailer lines skipped), its decoded length then the request's
/// Content-Length; without either the body is what came with the header. A request it cannot
/// frame or whose request line it cannot take as it stands is refused (Unusable).
class TRequestReader {
public:
    explicit TRequestReader(THTTPData& data) : FData(data) {}

    /// Takes in the next bytes. Once the answer is other than NeedMore it stays, and later bytes
    /// are not taken in.
    TReadResult Feed(std::string_view bytes);
    /// Forgets the request, giving back a buffer grown beyond what a usual request needs; true
    /// when that buffer was a large one.
    bool Reset();

    /// True while no byte has been taken in.
    [[nodiscard]] bool Empty() const {
        return FBytes.empty() && FResult == TReadResult::NeedMore && !FInBody;
    }
    /// The bytes taken in so far, while the header block is not whole.
    [[nodiscard]] std::string_view Taken() const { return FBytes; }
    /// True once the header block is parsed and the body is being read.
    [[nodiscard]] bool InBody() const { return FInBody && FResult == TReadResult::NeedMore; }
    /// True when the request came exactly to its end and announced no body: the client is not
    /// expected to send more.
    [[nodiscard]] bool ReadToItsEnd() const { return FReadToItsEnd; }

private:
    /// Where the decoding of a chunked body stands.
    enum class TChunkPart { Size, Data, DataEnd, Trailer };

    TReadResult Advance();
    /// Decodes the chunks that have come, moving their data to the end of the body decoded so
    /// far, and gives back the room of the framing read.
    TReadResult DecodeChunks();
    TReadResult DecodeChunkParts();
    /// True once the first line so far can be no request line.
    bool FirstLineRefused();
    void TakeBody();

    THTTPData& FData;
    std::string FBytes;
    TReadResult FResult = TReadResult::NeedMore;
    bool FInBody = false;
    bool FReadToItsEnd = false;
    std::size_t FScanFrom = 0;
    /// How far the first line has been looked at, whether it has begun, and whether it has ended.
    std::size_t FLineAt = 0;
    bool FLineBegun = false;
    bool FFirstLineDone = false;
    std::size_t FBodyOffset = 0;
    std::size_t FBodyLength = 0;
    bool FChunked = false;
    TChunkPart FChunkPart = TChunkPart::Size;
    /// The end of the decoded body, and the first byte of the chunked body not yet decoded.
    std::size_t FDecodedEnd = 0;
    std::size_t FRawPos = 0;
    std::size_t FChunkLeft = 0;
    /// The bytes of chunk lines, line ends and trailers read so far.
    std::size_t FFraming = 0;
};

/// Empties `buffer`, giving back its room when it is larger than a usual request needs.
void ReleaseRequestBuffer(std::string& buffer);

} // namespace Corvantis
