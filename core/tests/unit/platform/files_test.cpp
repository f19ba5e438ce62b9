#include "platform/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "support/test_support.hpp"

namespace zandrel::platform {
namespace {

TEST(Files, WriteThenReadBackThroughOwnedDescriptors) {
  zandrel::testing::TempDir dir;
  std::string big(200'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 253);
  {
    auto fd = open_fd(dir / "f", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(fd);
    EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(write_all(fd->get(), big));
    ASSERT_TRUE(fd->close());
    EXPECT_FALSE(fd->valid());
    EXPECT_TRUE(fd->close());  // closing twice is harmless
  }
  auto back = read_file(dir / "f");
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == big);

  // A moved-from descriptor no longer owns it; the new owner closes it once.
  auto fd = open_fd(dir / "f", O_RDONLY);
  ASSERT_TRUE(fd);
  const int raw = fd->get();
  UniqueFd owner = std::move(*fd);
  EXPECT_FALSE(fd->valid());
  EXPECT_EQ(owner.get(), raw);
  owner = UniqueFd();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// Only "not there" is absence: a path that cannot be looked at is an error, so that nobody replaces a
// file they could not see.
TEST(Files, ExistsTellsAbsenceFromFailure) {
  zandrel::testing::TempDir dir;
  zandrel::testing::write_file(dir / "plain", "x");
  struct Case {
    std::string name;
    std::optional<bool> exists;  // none: an error
    int error = 0;
  };
  const Case cases[] = {
      {"plain", true},
      {"missing", false},
      {"plain/below", std::nullopt, ENOTDIR},
  };
  for (const auto& c : cases) {
    auto got = file_exists(dir / c.name);
    ASSERT_EQ(got.has_value(), c.exists.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.exists) << c.name;
    } else {
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  for (const auto& [name, error] : {std::pair{"missing", ENOENT}, std::pair{"plain/below", ENOTDIR}}) {
    auto read = read_file(dir / name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error(), error) << name;
  }
}

}  // namespace
}  // namespace zandrel::platform
