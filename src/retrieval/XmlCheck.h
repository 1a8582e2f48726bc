#pragma once

#include <memory>
#include <string_view>

namespace retrieval {

// Checks, chunk by chunk as it streams, that a body is one well-formed XML document and not an HTML page.
class XmlCheck {
public:
    XmlCheck();
    ~XmlCheck();
    XmlCheck(const XmlCheck&) = delete;
    XmlCheck& operator=(const XmlCheck&) = delete;

    bool feed(std::string_view chunk);
    // True when everything fed makes one complete document.
    bool finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace retrieval
