// Carrying extended attributes from an old result to its replacement, over
// stand-ins for the system's attribute calls: two files, each a table of
// attributes, so that what the kernel keeps itself (IMA and EVM, which this
// machine does not run) can be shown to be left alone.
#include "file_attributes_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <sys/types.h>
#include <sys/xattr.h>

#include "result_decisions.h"

namespace {

// These numbers are never opened as descriptors. They serve only as keys that file_of turns into a
// table, OLD to files[0] and NEW to files[1].
constexpr int OLD = 3, NEW = 4;

struct Attribute_calls {
    std::map<std::string, std::string> files[2];  // OLD, NEW
    std::vector<std::string> set, removed;
    // An errno value for the listing of each file, in the order of files; 0 lets the call through.
    int list_error[2] = {0, 0};
    int set_error = 0;
} calls;

// Null for any other number. The list and get calls turn that into an error, while set and remove
// use the pointer directly and so rely on being given OLD or NEW.
std::map<std::string, std::string>* file_of(int fd) {
    if (fd == OLD) return &calls.files[0];
    if (fd == NEW) return &calls.files[1];
    return nullptr;
}

}  // namespace

extern "C" {

// C linkage and the system's own signature let the code under test reach this function by its
// usual call. The noexcept has to agree with the declaration in <sys/xattr.h>.
ssize_t flistxattr(int fd, char* list, size_t size) noexcept {
    const auto* file = file_of(fd);
    // A planned error wins over the table, even an empty one. A number that is neither file looks
    // at NEW's slot first, then gets EBADF.
    if (const int error = calls.list_error[fd == OLD ? 0 : 1]; error != 0 || !file) {
        errno = error ? error : EBADF;
        return -1;
    }
    // Each name is followed by its own zero byte, the last one too, so "user.origin" alone counts
    // as 12 bytes.
    std::string names;
    for (const auto& [name, value] : *file) names.append(name).push_back('\0');
    // A size of 0 gets no special answer here: with names to list it ends in ERANGE, and only an
    // empty table returns 0.
    if (names.size() > size) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(list, names.data(), names.size());
    return static_cast<ssize_t>(names.size());
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
    const auto* file = file_of(fd);
    // With no table there is nothing to search, so an empty iterator of the same type stands in.
    // The next test checks file first and never compares it.
    const auto found = file ? file->find(name) : decltype(file->end()){};
    if (!file || found == file->end()) {
        errno = ENODATA;
        return -1;
    }
    if (found->second.size() > size) {
        errno = ERANGE;
        return -1;
    }
    std::memcpy(value, found->second.data(), found->second.size());
    return static_cast<ssize_t>(found->second.size());
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    // Refused before anything is recorded, so a failed set leaves both calls.set and the table as
    // they were.
    if (calls.set_error != 0) {
        errno = calls.set_error;
        return -1;
    }
    // As the kernel takes the flags: create only, or replace only.
    const bool there = file_of(fd)->contains(name);
    if ((flags & XATTR_CREATE) && there) return errno = EEXIST, -1;
    if ((flags & XATTR_REPLACE) && !there) return errno = ENODATA, -1;
    calls.set.push_back(name);
    (*file_of(fd))[name].assign(static_cast<const char*>(value), size);
    return 0;
}

int fremovexattr(int fd, const char* name) noexcept {
    // Recorded before the outcome is known, unlike a set: an attempt on a missing name shows up
    // here too.
    calls.removed.push_back(name);
    return file_of(fd)->erase(name) == 1 ? 0 : (errno = ENODATA, -1);
}

}  // extern "C"

namespace {

TEST(KeepExtendedAttributes, TheNewFileEndsWithTheOldOnesExceptTheKernels) {
    calls = {};
    calls.files[0] = {{"user.origin", "site"},
                      {"system.posix_acl_access", "acl"},
                      {"security.selinux", "label"},
                      {"security.ima", "old hash"},
                      {"security.evm", "old signature"}};
    // One attribute for each case: an equal value, a differing value, a name the old file lacks,
    // and two names that differ but must stay.
    calls.files[1] = {{"security.selinux", "label"},
                      {"system.posix_acl_access", "the folder's default"},
                      {"user.from_folder", "x"},
                      {"security.ima", "new hash"},
                      {"security.evm", "new signature"}};
    EXPECT_EQ(velmaro::keep_extended_attributes(OLD, NEW).code, 0u);
    // Set only where missing or other; the same label is not set again.
    EXPECT_EQ(calls.set, (std::vector<std::string>{"system.posix_acl_access", "user.origin"}));
    EXPECT_EQ(calls.removed, std::vector<std::string>{"user.from_folder"});
    EXPECT_EQ(calls.files[1].at("security.ima"), "new hash") << "the kernel's own stays the kernel's";
    EXPECT_EQ(calls.files[1].at("security.evm"), "new signature") << "the kernel's own stays the kernel's";
    EXPECT_EQ(calls.files[1].at("system.posix_acl_access"), "acl");
}

// Here the old file has neither security name, so a plain "remove what the old one lacks" would
// take them; the test above, with both names on both files, cannot show that.
TEST(KeepExtendedAttributes, TheKernelsOwnOnTheNewFileAloneStay) {
    calls = {};
    calls.files[0] = {{"user.origin", "site"}};
    calls.files[1] = {{"security.ima", "new hash"}, {"security.evm", "new signature"}};
    EXPECT_EQ(velmaro::keep_extended_attributes(OLD, NEW).code, 0u);
    EXPECT_TRUE(calls.removed.empty());
    EXPECT_EQ(calls.files[1].size(), 3u) << "the old result's own, and the kernel's two";
}

TEST(KeepExtendedAttributes, WhatCannotBeGivenSendsTheResultInPlace) {
    // What the attribute step's failure leads to, by the platform's table:
    // written in place, or a failure with its I/O error number.
    constexpr uint32_t IN_PLACE = UINT32_MAX;
    // Folds a Step_error into one number a row can hold. Code 0 is answered first, so only real
    // failures are looked up by step and code.
    auto outcome_of = [](velmaro::Step_error failed) -> uint32_t {
        if (failed.code == 0) return 0;
        if (velmaro::meaning_of(failed.step, failed.code) == velmaro::Error_meaning::write_in_place) return IN_PLACE;
        return velmaro::io_error_from_system(failed.code);
    };
    struct Row {
        const char* name;
        int old_list_error, new_list_error, set_error;
        uint32_t outcome;
    };
    // Lists that are unsupported on both files count as success, with nothing to carry, while a
    // refused list of the old file does not.
    const Row rows[] = {
        {"a file system without attributes", ENOTSUP, ENOTSUP, 0, 0},
        {"the old result's list refused", EACCES, 0, 0, IN_PLACE},
        {"a label the user may not give", 0, 0, EPERM, IN_PLACE},
        {"an ACL this namespace cannot name", 0, 0, EINVAL, IN_PLACE},
        {"no room for the attribute", 0, 0, ENOSPC, velmaro::DISK_FULL},
        {"a failing disk", 0, 0, EIO, static_cast<uint32_t>(EIO)},
    };
    for (const Row& row : rows) {
        calls = {};
        // The new file stays empty, so this one attribute has to be set; without it the rows with
        // a set_error would never reach the failing call.
        calls.files[0] = {{"user.origin", "site"}};
        calls.list_error[0] = row.old_list_error;
        calls.list_error[1] = row.new_list_error;
        calls.set_error = row.set_error;
        EXPECT_EQ(outcome_of(velmaro::keep_extended_attributes(OLD, NEW)), row.outcome) << row.name;
    }
}

}  // namespace
