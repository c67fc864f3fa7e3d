#pragma once

#include "core/providers/stream_provider.h"
#include "core/widgets/async_value.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace kav {

// Calls `onState` now and after every change of the provider while `context` lives, with
// the provider's state; the last data is kept (as `value()`) while the stream loads again.
template <typename T>
void watchStream(StreamProvider<T> &provider, QObject *context, std::function<void(const AsyncValue<T> &)> onState)
{
    auto state = std::make_shared<AsyncValue<T>>();
    auto update = [state, provider = QPointer<StreamProvider<T>>(&provider), onState = std::move(onState)] {
        if (!provider)
            return;
        *state = AsyncValue<T>::fromProvider(*provider, *state);
        onState(*state);
    };
    QObject::connect(&provider, &StreamProviderBase::changed, context, update);
    update();
}

// A screen's body that follows loading, error and data: a loading line, the error's full
// text with a "Tekrar dene" button, or the content. Data arriving again re-renders the
// content; while loading again the content stays with its last data.
class StreamViewBase : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Loading, Error, Content };

    explicit StreamViewBase(QWidget *content, QWidget *parent = nullptr);

    Shown shown() const { return m_shown; }
    QWidget *content() const { return m_content; }
    QLabel *errorLabel() const { return m_error; }
    QPushButton *retryButton() const { return m_retry; }
    // Put before the error's text ("Öğrenciler yüklenemedi: ").
    void setErrorLead(const QString &lead) { m_errorLead = lead; }

    void showLoading();
    void showError(const QString &text);
    void showContent();
    // Shows what the state asks for; `render` is called with fresh data only.
    template <typename T> void showState(const AsyncValue<T> &state, const std::function<void(const T &)> &render)
    {
        if (state.hasError())
            showError(state.errorText());
        else if (!state.value())
            showLoading();
        else {
            if (!state.isLoading() && render)
                render(*state.value());
            showContent();
        }
    }

Q_SIGNALS:
    // The user asked to load again.
    void retryRequested();

private:
    QWidget *m_content;
    QLabel *m_loading;
    QWidget *m_errorPage;
    QLabel *m_error;
    QPushButton *m_retry;
    QStackedLayout *m_stack;
    QString m_errorLead;
    Shown m_shown = Shown::Loading;
};

// A StreamViewBase fed by one stream provider; retry subscribes the stream anew.
template <typename T> class StreamView : public StreamViewBase {
public:
    using Render = std::function<void(const T &)>;

    StreamView(StreamProvider<T> &provider, QWidget *content, Render render, QWidget *parent = nullptr)
        : StreamViewBase(content, parent)
        , m_provider(&provider)
        , m_render(std::move(render))
    {
        QObject::connect(this, &StreamViewBase::retryRequested, this, [this] {
            if (m_provider)
                m_provider->rebuild();
        });
        watchStream<T>(provider, this, [this](const AsyncValue<T> &state) {
            m_state = state;
            showState(state, m_render);
        });
    }

    const AsyncValue<T> &state() const { return m_state; }

private:
    QPointer<StreamProvider<T>> m_provider;
    Render m_render;
    AsyncValue<T> m_state;
};

} // namespace kav
