#pragma once

#include "core/providers/stream_provider.h"
#include "core/support/error_text.h"

#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kav {

// What a screen knows of something it loads: loading, an error, or the data. While
// loading again it may keep the previous data (`value()` still gives it).
template <typename T> class AsyncValue {
public:
    AsyncValue() = default;

    static AsyncValue loading(std::optional<T> previous = std::nullopt)
    {
        AsyncValue v;
        v.m_value = std::move(previous);
        return v;
    }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.m_loading = false;
        v.m_value = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr error)
    {
        AsyncValue v;
        v.m_loading = false;
        v.m_error = error;
        return v;
    }
    // The provider's state now; while it loads again the data of `previous` is kept.
    static AsyncValue fromProvider(const StreamProvider<T> &provider, const AsyncValue &previous = {})
    {
        if (provider.hasError())
            return error(provider.error());
        if (provider.hasData() && provider.value())
            return data(*provider.value());
        return loading(previous.m_value);
    }

    bool isLoading() const { return m_loading; }
    bool hasError() const { return bool(m_error); }
    // Data present: loaded, or kept from before while loading again.
    bool hasValue() const { return m_value.has_value() && !m_error; }
    bool isRefreshing() const { return m_loading && m_value.has_value(); }
    const std::optional<T> &value() const { return m_value; }
    std::exception_ptr error() const { return m_error; }
    // The error's full text (with its lead-in), empty without one.
    QString errorText() const { return m_error ? errorFullText(m_error) : QString(); }

    template <typename F> auto map(F f) const -> AsyncValue<std::invoke_result_t<F, const T &>>
    {
        using R = std::invoke_result_t<F, const T &>;
        if (m_error)
            return AsyncValue<R>::error(m_error);
        if (m_loading)
            return AsyncValue<R>::loading(m_value ? std::optional<R>(f(*m_value)) : std::nullopt);
        return AsyncValue<R>::data(f(*m_value));
    }

private:
    bool m_loading = true;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// Joins several values: the first error wins over any loading, loading wins over data,
// and with all data present `f` builds the joined data from them.
template <typename F, typename... Ts>
auto combineAsync(F f, const AsyncValue<Ts> &...values) -> AsyncValue<std::invoke_result_t<F, const Ts &...>>
{
    using R = std::invoke_result_t<F, const Ts &...>;
    std::exception_ptr firstError;
    ((firstError = firstError ? firstError : values.error()), ...);
    if (firstError)
        return AsyncValue<R>::error(firstError);
    const bool anyLoading = (values.isLoading() || ...);
    const bool allValues = (values.value().has_value() && ...);
    if (anyLoading)
        return AsyncValue<R>::loading(allValues ? std::optional<R>(f(*values.value()...)) : std::nullopt);
    return AsyncValue<R>::data(f(*values.value()...));
}

} // namespace kav
