// A table of JSON texts read as one record type: each either reads, or fails
// with a message holding a given fragment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"

namespace qv_test {

struct ReadCase {
  std::string text;
  const char* error;  // fragment of the failure; nullptr when the text reads
};

template <class T>
void check_reads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    auto r = qv_core::json::read_text<T>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << " -> " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.text << " -> " << r.error().message;
  }
}

}  // namespace qv_test
