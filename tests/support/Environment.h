/*
 * Changes environment variables of the whole process through one pair of calls on Windows and
 * POSIX, and puts them back when a guard object is destroyed.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

inline void setEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unsetEnvironment(const std::string& name) {
#ifdef _WIN32
    // The Windows runtime removes a variable that is given an empty value, so setEnvironment with
    // an empty value also unsets it there.
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

// Sets variables for one test and gives back what was there before, so that nothing leaks into other tests.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            // Copied before the change, which may invalidate the pointer from getenv; nullopt
            // marks a variable that did not exist, so the destructor unsets it.
            m_before[name] = before ? std::optional<std::string>(before) : std::nullopt;
            setEnvironment(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, before] : m_before)
            before ? setEnvironment(name, *before) : unsetEnvironment(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> m_before;
};

} // namespace testing_support
