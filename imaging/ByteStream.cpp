#include "imaging/ByteStream.h"

#include "imaging/CodecBackends.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace mistrand::imaging {

std::size_t MemoryByteStream::Read(std::uint8_t* out, std::size_t count) {
    const std::size_t n = std::min(count, m_bytes.size() - m_position);
    std::copy_n(m_bytes.data() + m_position, n, out);
    m_position += n;
    return n;
}

std::size_t MemoryByteStream::ReadAt(std::uintmax_t offset, std::uint8_t* out, std::size_t count) {
    if (offset >= m_bytes.size()) {
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(count, m_bytes.size() - offset);
    std::copy_n(m_bytes.data() + offset, n, out);
    return n;
}

namespace {

class FileByteStream : public ByteStream {
public:
    FileByteStream(int fd, std::uintmax_t size) : m_fd(fd), m_size(size) {}
    ~FileByteStream() override { ::close(m_fd); }
    FileByteStream(const FileByteStream&) = delete;
    FileByteStream& operator=(const FileByteStream&) = delete;

    std::uintmax_t Size() const override { return m_size; }
    const std::string& Error() const override { return m_error; }

    std::size_t Read(std::uint8_t* out, std::size_t count) override {
        return Fill(count,
                    [&](std::size_t done) { return ::read(m_fd, out + done, count - done); });
    }

    std::size_t ReadAt(std::uintmax_t offset, std::uint8_t* out, std::size_t count) override {
        return Fill(count, [&](std::size_t done) {
            return ::pread(m_fd, out + done, count - done, static_cast<off_t>(offset + done));
        });
    }

private:
    // Reads until `count` bytes are in, the file ends or reading fails; `readSome(done)`
    // reads once after `done` bytes.
    template <class ReadSome> std::size_t Fill(std::size_t count, ReadSome readSome) {
        std::size_t done = 0;
        while (done < count && m_error.empty()) {
            const ssize_t n = readSome(done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                m_error = std::strerror(errno);
            } else if (n == 0) {
                break;
            } else {
                done += static_cast<std::size_t>(n);
            }
        }
        return done;
    }

    int m_fd;
    std::uintmax_t m_size;
    std::string m_error;
};

} // namespace

std::unique_ptr<ByteStream> OpenFileStream(const std::filesystem::path& path, std::string& reason) {
    std::uintmax_t size = 0;
    const int fd = detail::OpenRegularFile(path, size, reason);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<FileByteStream>(fd, size);
}

} // namespace mistrand::imaging
