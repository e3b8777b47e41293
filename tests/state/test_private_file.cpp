// Writing a private file: atomically and durably (the file reaches the disk before the rename,
// the directory after it), never through a link left at the temporary name, and through a link
// that is the file itself.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "state/private_file.h"
#include "state/private_file_io.h"
#include "state/private_file_platform.h"
#include "state/state_files.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

// Every fsync(2) of this process, as the code under test makes it: whether it flushed a directory,
// which one, and what the watched file held at that moment.
struct Flush {
    bool directory = false;
    ino_t inode = 0;
    QByteArray watched;
};
std::vector<Flush> flushes;
fs::path watched_file;

// A file that hands out at most `step` bytes a call, as a pipe or a signal may make a read or a
// write short; `fail_with` makes every call fail with that errno instead.
struct ShortSteps {
    std::string text;
    std::size_t step;
    int fail_with = 0;
    std::size_t at = 0;

    long read(char* buffer, std::size_t size) {
        if (fail_with != 0) return fail(fail_with);
        const std::size_t got = std::min({size, step, text.size() - at});
        std::copy_n(text.data() + at, got, buffer);
        at += got;
        return static_cast<long>(got);
    }
    long write(const char* data, std::size_t size) {
        if (fail_with != 0) return fail(fail_with);
        const std::size_t taken = std::min(size, step);
        text.append(data, taken);
        return static_cast<long>(taken);
    }
    static long fail(int error_number) {
        errno = error_number;
        return -1;
    }
};

ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace

// Stands in for the C library's fsync in this program, records the call and makes the real one.
extern "C" int fsync(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        flushes.push_back({S_ISDIR(info.st_mode), info.st_ino, testing::read_bytes(watched_file)});
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

class TestPrivateFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    fs::path _file;

    fs::path _base() const { return fs::path(_dir->path().toStdString()); }

  private slots:
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _file = _base() / "config.json";
        flushes.clear();
        watched_file.clear();
    }

    // The new file is flushed while it still has its temporary name (the old content is in
    // place); the directory is flushed once the rename is done (the new content is in place).
    void the_file_and_then_its_directory_reach_the_disk() {
        testing::write_bytes(_file, "old");
        watched_file = _file;
        write_file_atomically(_file, "new");
        QCOMPARE(testing::read_bytes(_file), QByteArray("new"));
        QCOMPARE(flushes.size(), std::size_t{2});
        QVERIFY(!flushes[0].directory);
        QCOMPARE(flushes[0].inode, inode_of(_file));
        QCOMPARE(flushes[0].watched, QByteArray("old"));
        QVERIFY(flushes[1].directory);
        QCOMPARE(flushes[1].inode, inode_of(_base()));
        QCOMPARE(flushes[1].watched, QByteArray("new"));
    }

    void the_new_file_is_private() {
        testing::write_bytes(_file, "old");
        fs::permissions(_file, fs::perms::all);
        write_file_atomically(_file, "new");
        QCOMPARE(fs::status(_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }

    // A link planted at the temporary name is removed, not written through: the file it points
    // to keeps its content.
    void a_link_at_the_temporary_name_is_not_followed() {
        const fs::path victim = _base() / "victim";
        testing::write_bytes(victim, "keep me");
        fs::create_symlink(victim, _base() / "config.json.tmp");
        write_file_atomically(_file, "new");
        QCOMPARE(testing::read_bytes(victim), QByteArray("keep me"));
        QCOMPARE(testing::read_bytes(_file), QByteArray("new"));
        QVERIFY(!fs::exists(fs::symlink_status(_base() / "config.json.tmp")));
    }

    // Between the removal and the creation another link may appear: the creation itself refuses
    // any name that exists, a link included, and never truncates.
    void the_new_file_is_created_exclusively_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("link") << true;
        QTest::newRow("file") << false;
    }
    void the_new_file_is_created_exclusively() {
        QFETCH(bool, link);
        const fs::path victim = _base() / "victim";
        testing::write_bytes(victim, "keep me");
        const fs::path temporary = link ? _base() / "planted" : victim;
        if (link) {
            fs::create_symlink(victim, temporary);
        }
        QVERIFY_THROWS_EXCEPTION(std::system_error,
                                 platform::write_new_private_file(temporary, "new"));
        QCOMPARE(testing::read_bytes(victim), QByteArray("keep me"));
    }

    // The link stays and what it leads to is replaced in its own directory, which is the one
    // flushed.
    void a_file_that_is_a_link_is_written_through_it() {
        const fs::path elsewhere = _base() / "elsewhere";
        fs::create_directories(elsewhere);
        testing::write_bytes(elsewhere / "real", "old");
        fs::create_symlink("elsewhere/real", _file);
        write_file_atomically(_file, "new");
        QCOMPARE(fs::read_symlink(_file), fs::path("elsewhere/real"));
        QCOMPARE(testing::read_bytes(elsewhere / "real"), QByteArray("new"));
        QVERIFY(fs::is_regular_file(fs::symlink_status(elsewhere / "real")));
        QVERIFY(!fs::exists(elsewhere / "real.tmp"));
        QCOMPARE(flushes.back().inode, inode_of(elsewhere));
    }

    void a_link_loop_is_an_error() {
        fs::create_symlink("config.json", _file);
        QVERIFY_THROWS_EXCEPTION(std::system_error, write_file_atomically(_file, "new"));
        QCOMPARE(fs::read_symlink(_file), fs::path("config.json"));
    }

    // The read loop keeps reading after a short read, stops at the end, and gives up on a file
    // longer than the bound (it reads one step past it to know) or on a failing read.
    void reads_to_the_end_in_short_steps_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("max_bytes");
        QTest::addColumn<int>("fail_with");
        QTest::addColumn<bool>("read");
        QTest::newRow("nothing") << 0 << 7 << 10 << 0 << true;
        QTest::newRow("in one step") << 10 << 64 * 1024 << 10 << 0 << true;
        QTest::newRow("in steps of 3, up to the bound") << 10 << 3 << 10 << 0 << true;
        QTest::newRow("longer than a buffer") << 200000 << 100000 << 200000 << 0 << true;
        QTest::newRow("one byte over the bound") << 11 << 3 << 10 << 0 << false;
        QTest::newRow("a failing read") << 10 << 3 << 10 << EIO << false;
    }
    void reads_to_the_end_in_short_steps() {
        QFETCH(int, length);
        QFETCH(int, step);
        QFETCH(int, max_bytes);
        QFETCH(int, fail_with);
        QFETCH(bool, read);
        std::string text;
        for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        ShortSteps file{text, static_cast<std::size_t>(step), fail_with};
        std::string content;
        const bool ended = platform::read_all(
            [&file](char* buffer, std::size_t size) { return file.read(buffer, size); },
            static_cast<std::size_t>(max_bytes), content);
        QCOMPARE(ended, read);
        if (read) QCOMPARE(content, text);
    }

    // The write loop goes on after a short write until all is written, and a write that takes
    // nothing or fails is an error that names the file and the reason.
    void writes_everything_in_short_steps_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("fail_with");
        QTest::addColumn<int>("error");  // 0: all is written
        QTest::newRow("in one step") << 1000 << 0 << 0;
        QTest::newRow("in steps of 3") << 3 << 0 << 0;
        QTest::newRow("a byte at a time") << 1 << 0 << 0;
        QTest::newRow("a write that takes nothing") << 0 << 0 << EIO;
        QTest::newRow("a failing write") << 3 << ENOSPC << ENOSPC;
    }
    void writes_everything_in_short_steps() {
        QFETCH(int, step);
        QFETCH(int, fail_with);
        QFETCH(int, error);
        const std::string text = "{\"entries\": [\"casa.orvanta.test\"]}";
        ShortSteps file{{}, static_cast<std::size_t>(step), fail_with};
        const auto write = [&file](const char* data, std::size_t size) {
            return file.write(data, size);
        };
        try {
            platform::write_all(write, text, _file);
            QCOMPARE(error, 0);
            QCOMPARE(file.text, text);
        } catch (const std::system_error& failure) {
            QCOMPARE(failure.code().value(), error);
            QVERIFY2(std::string(failure.what()).find(path_text(_file)) != std::string::npos,
                     failure.what());
        }
    }

    // A write that cannot be done leaves the old file and no temporary file.
    void a_failed_write_changes_nothing() {
        testing::write_bytes(_file, "old");
        fs::create_directories(_base() / "config.json.tmp" / "occupied");
        QVERIFY_THROWS_EXCEPTION(std::system_error, write_file_atomically(_file, "new"));
        QCOMPARE(testing::read_bytes(_file), QByteArray("old"));
        QVERIFY(fs::is_directory(_base() / "config.json.tmp" / "occupied"));
    }
};

QTEST_GUILESS_MAIN(TestPrivateFile)
#include "test_private_file.moc"
