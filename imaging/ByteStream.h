#pragma once

// A file's bytes read in order, a piece at a time, for decoders that hand out their rows as
// they go and so never need the whole file in memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace mistrand::imaging {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The whole length in bytes, known before anything is read.
    virtual std::uintmax_t Size() const = 0;
    // Reads up to `count` bytes into `out`: fewer only at the end or when reading failed,
    // which Error() then says.
    virtual std::size_t Read(std::uint8_t* out, std::size_t count) = 0;
    // Reads up to `count` bytes at `offset` without moving where Read goes on: fewer only
    // at the end or when reading failed.
    virtual std::size_t ReadAt(std::uintmax_t offset, std::uint8_t* out, std::size_t count) = 0;
    // Empty unless a read failed.
    virtual const std::string& Error() const = 0;
};

// The bytes of a buffer that outlives the stream.
class MemoryByteStream : public ByteStream {
public:
    explicit MemoryByteStream(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uintmax_t Size() const override { return m_bytes.size(); }
    std::size_t Read(std::uint8_t* out, std::size_t count) override;
    std::size_t ReadAt(std::uintmax_t offset, std::uint8_t* out, std::size_t count) override;
    const std::string& Error() const override { return m_error; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    std::string m_error;
};

// A regular file opened as ReadWholeFile opens one (the system's reason when it cannot be,
// no waiting on a named pipe, nothing larger than any picture we decode); null with
// `reason` otherwise.
std::unique_ptr<ByteStream> OpenFileStream(const std::filesystem::path& path, std::string& reason);

} // namespace mistrand::imaging
