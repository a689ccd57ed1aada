#ifndef KESTRELPIX_TESTS_SMALLDISK_H
#define KESTRELPIX_TESTS_SMALLDISK_H

// A small disk (a tmpfs of a few KiB) for the tests of what happens when the
// disk is full, for root and an ordinary user alike: the test function runs
// again in a process of its own that is root in a user and mount namespace of
// its own (unshare --user --map-root-user --mount), mounts the disk there,
// and takes the disk with it when it ends. Nothing shows on the machine and
// nothing needs unmounting.
//
//     void tst_Thing::aFullDisk()
//     {
//         QTemporaryDir dir;
//         KESTRELPIX_ON_A_SMALL_DISK(dir.path(), "size=64k");
//         ... the disk is mounted at dir.path() ...
//     }
//
// In the test's own process the macro runs the current function (and data
// row) in such a process, reports its result as this function's, and returns.

#include <QString>

namespace SmallDisk {

// Inside the namespace: mounts a tmpfs with `options` on `path`; true when it
// did. Outside: runs the current test function there and false.
bool enter(const QString &path, const QString &options, const char *file, int line);

} // namespace SmallDisk

#define KESTRELPIX_ON_A_SMALL_DISK(path, options)                                                                \
    do {                                                                                                         \
        if (!SmallDisk::enter((path), QStringLiteral(options), __FILE__, __LINE__))                              \
            return;                                                                                              \
    } while (false)

#endif
