// The bytes a body stands for, read by walking its pieces as the sender does.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/ByteStream.h"

inline std::string BodyBytes(const ByteStream& body) {
    std::string bytes;
    bytes.reserve(body.Size());
    for (const ByteStream::Piece& piece : body.Pieces()) {
        if (piece.InMemory()) {
            bytes.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
            continue;
        }
        const std::size_t start = bytes.size();
        bytes.resize(start + piece.size);
        for (std::size_t got = 0; got < piece.size;) {
            const ssize_t n = ::pread(piece.fd, bytes.data() + start + got, piece.size - got,
                                      static_cast<off_t>(got));
            if (n <= 0) throw std::runtime_error("a file of the body fell short");
            got += static_cast<std::size_t>(n);
        }
    }
    return bytes;
}
