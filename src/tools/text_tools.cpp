// text_tools - platform tag, command-line quoting and copying, received-name
// case, range-checked numbers, path parts and the time-zone offset.
#include "tools/text_tools.h"

#include <cerrno>
#include <cstring>

#include "tools/build_profile.h"
#include "tools/decimal_field.h"
#include "tools/log.h"
#include "tools/text.h"
#include "tools/time_helpers.h"

// os_tag - "/" and the platform word of the running program.
const char *os_tag()
{
    static char tag[80];
    copy_text_bounded(tag, current_profile().os_tag, sizeof tag);
    return tag;
}

// join_args_quoted - the command line as one text for the start-up line.
void join_args_quoted(char *buffer, std::size_t size, const char *const *argv)
{
    if (!(size > 5)) {
        // A caller with a tiny buffer is a program fault; no core file is written.
        log_fatal("%s: %i: %s: assertion failed", std::string(file_name_part(__FILE__)).c_str(),
                __LINE__, "sizeof_buf > 5");
    }
    buffer[0] = '\0';
    for (const char *const *arg = argv; arg && *arg; ++arg) {
        std::string_view a(*arg);
        bool quote = a.empty();
        for (char c : a)
            if (c >= 0x01 && c <= 0x20)
                quote = true;
        append_text_bounded(buffer, " ", size);
        if (quote)
            append_text_bounded(buffer, "\"", size);
        append_text_bounded(buffer, a, size);
        if (quote)
            append_text_bounded(buffer, "\"", size);
    }
}

// string_vector - own the copies and point a null-terminated vector at them.
string_vector::string_vector(std::vector<std::string> items) : items_(std::move(items))
{
    pointers_.reserve(items_.size() + 1);
    for (std::string &s : items_)
        pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
}

// copy_string_vector - copy an argument vector.
std::unique_ptr<string_vector> copy_string_vector(int count, const char *const *vector)
{
    if (vector == nullptr)
        return nullptr;
    if (count < 0)
        for (count = 0; vector[count] != nullptr; ++count) {
        }
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        items.emplace_back(vector[i] ? vector[i] : "");
    return std::make_unique<string_vector>(std::move(items));
}

// apply_file_name_case - the `inboundcase` rule on a received name.
std::string &apply_file_name_case(std::string &name, int mode)
{
    switch (mode) {
    case name_case_upper:
        log_msg(8, "uppercase filename");
        uppercase_in_place(name);
        break;
    case name_case_lower:
        log_msg(8, "lowercase filename");
        lowercase_in_place(name);
        break;
    case name_case_mixed:
        log_msg(8, "mixing filename case");
        for (std::size_t i = 0; i < name.size(); ++i)
            name[i] = (i == 0 || !ascii_is_alnum(name[i - 1])) ? ascii_upper(name[i])
                                                                : ascii_lower(name[i]);
        break;
    default:
        log_msg(8, "nothing to do with filename case");
        break;
    }
    return name;
}

// parse_long_checked - a decimal number of a protocol field, range-checked to 32 bits.
long parse_long_checked(const char *text, const char **error)
{
    if (text == nullptr) {
        errno = EINVAL;
        if (error)
            *error = "Invalid argument (NULL instead string)";
        return 0;
    }
    const char *why = nullptr;
    long value = read_decimal_field(text).within_32_bits(&why);
    errno = why ? ERANGE : 0;
    if (why && error)
        *error = why;
    return value;
}

// last_path_separator - the last '/' or '\' of path.
std::size_t last_path_separator(std::string_view path) { return path.find_last_of("/\\"); }

// file_name_part - the name after the directory and drive.
std::string_view file_name_part(std::string_view path)
{
    std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// utc_offset_minutes - local time minus UTC in minutes, east positive.
long utc_offset_minutes(std::time_t t, long tzoff)
{
    long seconds = tzoff;
    if (tzoff == -1) {
        // The local clock face read as UTC, less the moment itself.  timegm
        // rather than two mktime calls: each of those looks at the time zone
        // file again, two file lookups in every banner.
        std::tm local{};
        copy_localtime(t, local);
        seconds = static_cast<long>(::timegm(&local) - t);
    }
    return seconds / 60;
}
