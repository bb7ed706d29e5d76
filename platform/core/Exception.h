#pragma once
// The class library's exception family. Every error the libraries raise
// derives from Exception, so callers can catch one type and show Message().

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message)
        : std::runtime_error(message)
    {
    }
    std::string Message() const { return what(); }
};

// A text that does not convert to the requested number, date or time.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Stream and file errors.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened for reading or writing.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A file that cannot be created.
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A read that returned fewer bytes than required.
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A write that could not be completed.
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
