import QtQuick
import QtQuick.Controls.Basic
import Parlivo

// The modal layer of a dialog opened by showDraggableDialog: it covers the window with the
// barrier, a tap on which closes the dialog with no result, and holds the draggable box.
Popup {
    id: route

    property DialogSession session
    property color barrierColor: "#8A000000"
    property Item box

    objectName: "dialogRoute"
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape
    enter: null
    exit: null

    onClosed: if (session)
        session.dismiss()

    background: null

    contentItem: Item {
        Rectangle {
            objectName: "dialogBarrier"
            anchors.fill: parent
            color: route.barrierColor

            Accessible.role: Accessible.Button
            Accessible.name: "关闭"
            Accessible.onPressAction: if (route.session)
                route.session.dismiss()

            MouseArea {
                anchors.fill: parent
                onClicked: if (route.session)
                    route.session.dismiss()
            }
        }

        DraggableDialog {
            anchors.fill: parent
            drag: route.session ? route.session.drag : null
            box: route.box
        }
    }
}
