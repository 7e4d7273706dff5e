#pragma once
// The run-time library's exception classes.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "framework/rtl/Format.h"

namespace Fw {

// Base of every exception the framework and the engine raise.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    // Message built with the run-time library's Format; never pass outside
    // text as the format.
    template <typename... Args>
    static Exception CreateFmt(std::string_view fmt, const Args&... args) {
        return Exception(Format(fmt, args...));
    }
    ~Exception() override = default;

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

#define FW_DECLARE_EXCEPTION(Name, Base)  \
    class Name : public Base {            \
    public:                               \
        using Base::Base;                 \
    };

// The silent abort: top levels swallow it without a message box or log line.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};

FW_DECLARE_EXCEPTION(EConvertError, Exception)
FW_DECLARE_EXCEPTION(EArgumentException, Exception)
FW_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
FW_DECLARE_EXCEPTION(EArgumentNilException, EArgumentException)
FW_DECLARE_EXCEPTION(EListError, Exception)
FW_DECLARE_EXCEPTION(EStreamError, Exception)
FW_DECLARE_EXCEPTION(EReadError, EStreamError)
FW_DECLARE_EXCEPTION(EWriteError, EStreamError)
FW_DECLARE_EXCEPTION(EFileStreamError, EStreamError)
FW_DECLARE_EXCEPTION(EFOpenError, EFileStreamError)
FW_DECLARE_EXCEPTION(EFCreateError, EFileStreamError)
FW_DECLARE_EXCEPTION(EInOutError, Exception)
FW_DECLARE_EXCEPTION(ENotSupportedException, Exception)
FW_DECLARE_EXCEPTION(EInvalidOperation, Exception)
FW_DECLARE_EXCEPTION(EInvalidOp, Exception)
FW_DECLARE_EXCEPTION(EAssertionFailed, Exception)
FW_DECLARE_EXCEPTION(EThread, Exception)

class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
    using Exception::Exception;
};

}  // namespace Fw
