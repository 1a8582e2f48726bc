#include "XmlCheck.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <strings.h>

namespace retrieval {

struct XmlCheck::State {
    XML_Parser parser = nullptr;
    bool failed = false;
    bool sawRoot = false;
};

XmlCheck::XmlCheck() : m_state(std::make_unique<State>()) {
    m_state->parser = XML_ParserCreate(nullptr);
    if (!m_state->parser) {
        m_state->failed = true;
        return;
    }
    XML_SetUserData(m_state->parser, m_state.get());
    XML_SetStartElementHandler(m_state->parser, [](void* userData, const XML_Char* name, const XML_Char**) {
        auto* state = static_cast<State*>(userData);
        if (state->sawRoot) return;
        state->sawRoot = true;
        // A server that answers 200 with its XHTML error page has not sent a document.
        if (strcasecmp(name, "html") == 0) {
            state->failed = true;
            XML_StopParser(state->parser, XML_FALSE);
        }
    });
}

XmlCheck::~XmlCheck() {
    if (m_state->parser) XML_ParserFree(m_state->parser);
}

bool XmlCheck::feed(std::string_view chunk) {
    while (!m_state->failed && !chunk.empty()) {
        size_t piece = std::min<size_t>(chunk.size(), INT_MAX);
        if (XML_Parse(m_state->parser, chunk.data(), static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK)
            m_state->failed = true;
        chunk.remove_prefix(piece);
    }
    return !m_state->failed;
}

bool XmlCheck::finish() {
    if (m_state->failed) return false;
    if (XML_Parse(m_state->parser, nullptr, 0, XML_TRUE) != XML_STATUS_OK) m_state->failed = true;
    return !m_state->failed;
}

} // namespace retrieval
