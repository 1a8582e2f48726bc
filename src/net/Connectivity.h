#pragma once

namespace retrieval {

// Whether the system reports a connection to the Internet (not whether the document server answers).
bool ConexaoInternet();

} // namespace retrieval
