#include <Logger/ParseJSON.h>

#include <nlohmann/json.hpp>

#include <string>

namespace Serialization
{
namespace
{
using Json = nlohmann::json;

// The library's own document builder behind the two counts. The library's
// parser callbacks are not used for this: with a callback, its builder scans
// the enclosing container for discarded values at the end of every object,
// which makes a body of many small objects cost time quadratic in its size.
class BoundedBuilder
{
public:
    BoundedBuilder(Json& result, JSONLimits const& limits) : builder_(result, true), limits_(limits) {}

    bool null() { return Count() && builder_.null(); }
    bool boolean(bool value) { return Count() && builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return Count() && builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return Count() && builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, Json::string_t const& text)
    {
        return Count() && builder_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return Count() && builder_.string(value); }
    bool binary(Json::binary_t& value) { return Count() && builder_.binary(value); }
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
    // Both refuse before the value is built, so what lies past a bound
    // costs nothing.
    void Open()
    {
        Count();
        if (++depth_ > limits_.maxDepth)
        {
            Refuse("JSON nesting deeper than " + std::to_string(limits_.maxDepth) + " levels");
        }
    }

    bool Count()
    {
        if (++values_ > limits_.maxValues)
        {
            Refuse("JSON with more than " + std::to_string(limits_.maxValues) + " values");
        }
        return true;
    }

    [[noreturn]] static void Refuse(std::string const& text)
    {
        throw Json::parse_error::create(101, 0, text, nullptr);
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    JSONLimits const limits_;
    std::size_t depth_ = 0;
    std::size_t values_ = 0;
};
} // namespace

Json ParseJSON(std::string_view text, JSONLimits limits)
{
    Json result;
    BoundedBuilder builder(result, limits);
    try
    {
        Json::sax_parse(text, &builder);
    }
    catch (Json::out_of_range const& error)
    {
        // A number past the range of a double ("1e400") is refused by the
        // library with another exception than malformed text; callers answer
        // both alike, so it leaves as the parse error the header promises.
        throw Json::parse_error::create(101, 0, error.what(), nullptr);
    }
    return result;
}
} // namespace Serialization
