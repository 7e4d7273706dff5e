/*
 * Sets up and tears down the type registry behind forms and controls. Initialize enters the names
 * of the enumerations, then the classes, and adds the timer service last. Finalize starts with the
 * live objects: it frees the application, then removes the service and the classes, and stops the
 * window system at the end. Both work on process-wide registries, so a class added to one function
 * needs its counterpart in the other.
 */
#include "framework/forms/FormsModule.h"

#include "framework/core/ClassBuilder.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/Dialogs.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Frames.h"
#include "framework/forms/ImgList.h"
#include "framework/forms/Platform.h"
#include "framework/forms/StdCtrls.h"
#include "platform/window/Window.h"

namespace Fw::FormsModule {

void Initialize() {
    // The names stand in the order in which the enumerators are declared. In TFormPosition, for
    // example, DefaultPosOnly is the third enumerator, with value 2, and the third name in its
    // list. An enumerator inserted in the middle needs its name at the same place here.
    RegisterEnum<TAlignLayout>({"None", "Top", "Left", "Right", "Bottom", "MostTop", "MostBottom", "MostLeft",
                                "MostRight", "Client", "Contents", "Center", "VertCenter", "HorzCenter",
                                "Horizontal", "Vertical"});
    RegisterEnum<TAnchorKind>({"akLeft", "akTop", "akRight", "akBottom"});
    RegisterEnum<TTextAlign>({"Center", "Leading", "Trailing"});
    RegisterEnum<TImageWrapMode>({"Original", "Fit", "Stretch", "Tile"});
    RegisterEnum<TOpenOption>({"ofAllowMultiSelect", "ofPathMustExist", "ofFileMustExist"});
    RegisterEnum<TOrientation>({"Horizontal", "Vertical"});
    RegisterEnum<TBrushKind>({"None", "Solid"});
    RegisterEnum<TFmxFormBorderStyle>({"None", "Single", "Sizeable", "ToolWindow", "SizeToolWin"});
    RegisterEnum<TFormPosition>({"Designed", "Default", "DefaultPosOnly", "DefaultSizeOnly", "ScreenCenter",
                                 "DesktopCenter", "MainFormCenter", "OwnerFormCenter"});
    TBounds::RegisterClass();
    TPosition::RegisterClass();
    TBrush::RegisterClass();
    // TControl is registered ahead of the controls built on it, such as TFrame, and Finalize
    // unregisters it after them.
    TControl::RegisterClass();
    TLabel::RegisterClass();
    TButton::RegisterClass();
    TCheckBox::RegisterClass();
    TLayout::RegisterClass();
    TPanel::RegisterClass();
    TGroupBox::RegisterClass();
    TRectangle::RegisterClass();
    TCircle::RegisterClass();
    TFlowLayout::RegisterClass();
    TScrollBox::RegisterClass();
    TProgressBar::RegisterClass();
    TEdit::RegisterClass();
    TMemo::RegisterClass();
    TListBox::RegisterClass();
    TComboBox::RegisterClass();
    TImage::RegisterClass();
    TFrame::RegisterClass();
    TOpenDialog::RegisterClass();
    TImageListPicture::RegisterClass();
    TImageListSource::RegisterClass();
    TImageListLayer::RegisterClass();
    TImageListDestination::RegisterClass();
    TImageList::RegisterClass();
    TForm::RegisterClass();
    TApplication::RegisterClass();
    TPlatformServices::Current().AddPlatformService("IFMXTimerService", CreateTimerService());
}

void Finalize() {
    // Must come first: destroying the application also destroys its forms, which own their windows
    // through FWindow, so the window system has to be running still.
    FreeApplication();
    // The key must match the one Initialize passed to AddPlatformService.
    TPlatformServices::Current().RemovePlatformService("IFMXTimerService");
    UnregisterClass(TApplication::ClassInfo());
    UnregisterClass(TForm::ClassInfo());
    // The loop runs from the later registrations back to TLayout, and the calls after it go on
    // from TCheckBox down to TBounds.
    for (TClassInfo* info : {TOpenDialog::ClassInfo(), TFrame::ClassInfo(), TImageList::ClassInfo(), TImageListDestination::ClassInfo(),
                             TImageListLayer::ClassInfo(), TImageListSource::ClassInfo(),
                             TImageListPicture::ClassInfo(), TImage::ClassInfo(), TComboBox::ClassInfo(), TListBox::ClassInfo(), TMemo::ClassInfo(),
                             TEdit::ClassInfo(), TProgressBar::ClassInfo(), TScrollBox::ClassInfo(),
                             TFlowLayout::ClassInfo(), TCircle::ClassInfo(), TRectangle::ClassInfo(), TGroupBox::ClassInfo(),
                             TPanel::ClassInfo(), TLayout::ClassInfo()})
        UnregisterClass(info);
    UnregisterClass(TCheckBox::ClassInfo());
    UnregisterClass(TButton::ClassInfo());
    UnregisterClass(TLabel::ClassInfo());
    UnregisterClass(TControl::ClassInfo());
    UnregisterClass(TBrush::ClassInfo());
    UnregisterClass(TPosition::ClassInfo());
    UnregisterClass(TBounds::ClassInfo());
    // By now the forms that FreeApplication destroys have given up their windows.
    Platform::Window::Shutdown();
}

}  // namespace Fw::FormsModule
