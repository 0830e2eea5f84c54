#include <Logger/ParseJSON.h>

#include <nlohmann/json.hpp>

#include <string>

namespace Serialization
{
namespace
{
using Json = nlohmann::json;

// The library's own document builder behind a depth count. The library's
// parser callbacks are not used for this: with a callback, its builder scans
// the enclosing container for discarded values at the end of every object,
// which makes a body of many small objects cost time quadratic in its size.
class BoundedBuilder
{
public:
    BoundedBuilder(Json& result, std::size_t maxDepth) : builder_(result, true), maxDepth_(maxDepth) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, Json::string_t const& text)
    {
        return builder_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return builder_.string(value); }
    bool binary(Json::binary_t& value) { return builder_.binary(value); }
    bool key(Json::string_t& value) { return builder_.key(value); }

    bool start_object(std::size_t size)
    {
        Open();
        return builder_.start_object(size);
    }
    bool end_object()
    {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size)
    {
        Open();
        return builder_.start_array(size);
    }
    bool end_array()
    {
        --depth_;
        return builder_.end_array();
    }

    template <typename Exception>
    bool parse_error(std::size_t position, std::string const& token, Exception const& error)
    {
        return builder_.parse_error(position, token, error);
    }

private:
    // Refused before the level is built, so the deeper levels cost nothing.
    void Open()
    {
        if (++depth_ > maxDepth_)
        {
            throw Json::parse_error::create(101, 0, "JSON nesting deeper than " + std::to_string(maxDepth_) + " levels",
                                            nullptr);
        }
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    std::size_t const maxDepth_;
    std::size_t depth_ = 0;
};
} // namespace

Json ParseJSON(std::string_view text, std::size_t maxDepth)
{
    Json result;
    BoundedBuilder builder(result, maxDepth);
    Json::sax_parse(text, &builder);
    return result;
}
} // namespace Serialization
