#pragma once
// One screen of the control panel: refreshes itself from the controller when
// it is shown, stores the user's changes when it is left, goes back on
// request and agrees or refuses when the window closes. Pages derive from it.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class ControlPanelController;
class KScreenNavigator;

class KContent : public QWidget {
    Q_OBJECT
public:
    explicit KContent(QWidget* parent = nullptr);
    ~KContent() override;

    /// Stores the navigator (not owned).
    virtual void setNavigator(KScreenNavigator* navigator);
    /// Called when the screen becomes the top; nothing here.
    virtual void updateController();
    /// Stores the user's changes; false keeps the user on this screen.
    virtual bool commitChanges();

public slots:
    /// Commits and goes back; a refused commit keeps the screen.
    virtual void leavePage();
    /// Whether the window may close: the commit's result here.
    virtual bool onQuitApplication();

public:
    /// Disables every direct child widget, remembering its enabled state.
    virtual void disableChildren();
    /// Gives the children remembered by disableChildren their state back;
    /// children gone meanwhile are skipped, children added meanwhile are left
    /// alone, and without a preceding disableChildren nothing changes.
    virtual void restoreChildren();

    void setController(ControlPanelController* controller);
    ControlPanelController* getController() const;
    KScreenNavigator* getNavigator() const;
    void setName(const QString& name);
    QString getName() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    KScreenNavigator* m_navigator{nullptr};
    ControlPanelController* m_controller{nullptr};
    QString m_name;
    // Pointers guard against children deleted between the two calls.
    std::vector<std::pair<QPointer<QWidget>, bool>> m_savedStates;
};
