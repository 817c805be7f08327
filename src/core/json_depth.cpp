/*
 * Measures JSON nesting with a SAX pass. DepthProbe counts opened arrays and objects, remembers
 * the current member of the top-level object, and returns false at the first level past the limit,
 * which stops the parse without building any value.
 */
#include "core/json_depth.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace meridot {
namespace {

using Json = nlohmann::json;

// Counts the open arrays and objects and stops the parse at the first one past the limit.
class DepthProbe final : public nlohmann::json_sax<Json> {
 public:
  explicit DepthProbe(std::size_t max_depth) : max_(max_depth) {}
  const std::optional<TooDeep>& too_deep() const { return too_deep_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& k) override {
    // Only depth-1 keys are kept, so for {"a":[[...]]} a too-deep report names "a" however far
    // down the overflow lies.
    if (depth_ == 1) top_key_ = k;  // a member of the top-level object
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Malformed text stops the probe with no report, leaving the refusal to the real parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open() {
    if (++depth_ <= max_) return true;
    // depth_ is 1 here only when max_ is 0; a top-level array never sets top_key_, so its report
    // has no key.
    too_deep_ = TooDeep{depth_ > 1 ? top_key_ : std::nullopt};
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  const std::size_t max_;
  std::size_t depth_ = 0;
  std::optional<std::string> top_key_;  // the top-level object's member being read
  std::optional<TooDeep> too_deep_;
};

}  // namespace

std::optional<TooDeep> json_too_deep(std::string_view text, std::size_t max_depth) {
  DepthProbe probe(max_depth);
  Json::sax_parse(text.begin(), text.end(), &probe, Json::input_format_t::json, false);
  return probe.too_deep();
}

}  // namespace meridot
