/*
 * Builds one shared identity on first use, even across threads.
 */
#include "LocalhostIdentity.h"

namespace testing_support {

const LocalhostIdentity& localhostIdentity() {
    static const LocalhostIdentity identity;
    return identity;
}

} // namespace testing_support
