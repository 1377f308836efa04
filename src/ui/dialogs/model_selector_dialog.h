#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "models/model_preferences.h"
#include "models/model_registry.h"

class QLineEdit;
class QListWidget;

namespace parlenza::ui {

/**
 * The content of the "Select Model" dialog: the search entry above the registry's
 * models grouped under category headers. Header taps open or close a category;
 * choosing a model row hands a copy of its entry to the caller. Until showModels()
 * the list holds a single "Loading models..." row, so the dialog can open while the
 * discovery pass still runs.
 */
class ModelSelectorView : public QWidget {
  Q_OBJECT

 public:
  struct Callbacks {
    /** A model row was chosen (click or Return). */
    std::function<void(const models::ModelInfo&)> onModelChosen;
    /** A header tap changed the open state; the whole map is passed for storing. */
    std::function<void(const models::OpenState&)> onOpenStateChanged;
  };

  /** `registry` must outlive the view. */
  ModelSelectorView(const models::ModelRegistry& registry, models::OpenState openState,
                    Callbacks callbacks, QWidget* parent = nullptr);

  /** Replaces the list with the "Loading models..." row. */
  void showLoading();
  /** Builds the rows from the registry for the entry's current text. */
  void showModels();

  bool isLoading() const { return loading_; }
  QLineEdit* filterEntry() const { return filter_; }
  QListWidget* list() const { return list_; }
  /** The rows currently shown (empty while loading). */
  const std::vector<models::ListItem>& rows() const { return rows_; }
  const models::OpenState& openState() const { return openState_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void chooseRow(int index);

  const models::ModelRegistry& registry_;
  models::OpenState openState_;
  Callbacks callbacks_;
  std::vector<models::ListItem> rows_;
  bool loading_ = true;
  QLineEdit* filter_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace parlenza::ui
