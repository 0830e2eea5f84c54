#include <Serialization/AnyToJSON.h>

#include <typeinfo>
#include <utility>

namespace Serialization
{
namespace
{
template <typename T>
void AddConverter(AnyToJSONConverters& converters)
{
    // emplace keeps an entry already there: the first of equal types counts.
    converters.emplace(std::type_index(typeid(T)), &AnyToJSON<T>);
}
} // namespace

AnyToJSONConverters GetAnyToJSONConverters()
{
    AnyToJSONConverters converters;
    AddConverter<bool>(converters);
    AddConverter<signed char>(converters);
    AddConverter<short>(converters);
    AddConverter<int>(converters);
    AddConverter<long long>(converters);
    // The items hold 64-bit values in the fixed-width types, which are long
    // and unsigned long on some platforms.
    AddConverter<std::int64_t>(converters);
    AddConverter<unsigned char>(converters);
    AddConverter<unsigned short>(converters);
    AddConverter<unsigned int>(converters);
    AddConverter<unsigned long long>(converters);
    AddConverter<std::uint64_t>(converters);
    AddConverter<float>(converters);
    AddConverter<double>(converters);
    AddConverter<std::string>(converters);
    return converters;
}

nlohmann::json AnyValueToJSON(boost::any const& value)
{
    AnyToJSONConverters const converters = GetAnyToJSONConverters();
    auto const converter = converters.find(std::type_index(value.type()));
    return converter == converters.end() ? nlohmann::json() : converter->second(value);
}
} // namespace Serialization
