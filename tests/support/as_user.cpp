#include "as_user.hpp"

#include <grp.h>
#include <unistd.h>

namespace as_user {

bool become() {
    return setgroups(0, nullptr) == 0 && setresgid(kGid, kGid, kGid) == 0 &&
           setresuid(kUid, kUid, kUid) == 0;
}

}  // namespace as_user
