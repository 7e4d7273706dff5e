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

// Raises EArgumentNilException naming the parameter that was null
// ("Parameter Stream cannot be nil").
[[noreturn]] inline void RaiseArgumentNil(std::string_view parameterName) {
    throw EArgumentNilException(Format("Parameter %s cannot be nil", parameterName));
}

// Raises EAssertionFailed naming the source module and line:
// "Assertion failure (Unit.cpp, line 12)", or with a message
// "<message> (Unit.cpp, line 12)". Only the file-name part of file is shown.
[[noreturn]] inline void RaiseAssertion(std::string_view message, std::string_view file, int line) {
    const std::size_t slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
    throw EAssertionFailed(Format("%s (%s, line %d)", message.empty() ? std::string_view("Assertion failure") : message,
                                  file, line));
}

}  // namespace Fw

// Checks a precondition; a false condition raises EAssertionFailed with the
// module and line of the check (the condition is evaluated once).
#define FW_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::Fw::RaiseAssertion(std::string_view(), __FILE__, __LINE__))
#define FW_ASSERT_MSG(condition, message) \
    ((condition) ? static_cast<void>(0) : ::Fw::RaiseAssertion((message), __FILE__, __LINE__))
