import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlivo

// Markdown of an AI answer, drawn block by block (MarkdownBlocks parses it): paragraphs,
// headings, items, quotes, rules, code boxes and tables with proportional columns. The base
// style is `fontSize` (points), `color` and `lineHeight`; `selectable` lets the text be selected
// and copied (code is always selectable).
Item {
    id: root

    property string text
    property real fontSize: 13
    property color color: Tokens.text
    property real lineHeight: 1.0
    property bool selectable: false

    // Parsed again when the text, the size or the theme changes.
    readonly property var blocks: {
        ThemeFlag.light;
        return MarkdownBlocks.blocks(root.text, root.fontSize);
    }

    objectName: "markdownView"
    implicitWidth: 320
    implicitHeight: column.implicitHeight

    // One paragraph of rich text in a given size and colour, selectable or not.
    component RichPiece: Item {
        id: piece

        property string html
        property real pixelSize: root.fontSize
        property color textColor: root.color
        property bool bold: false
        property bool canSelect: root.selectable
        // The line height in pixels, as in CSS (a percentage would scale the CJK font's own tall
        // line spacing); never below the font's own.
        readonly property string styled: "<div style=\"line-height:" + (root.lineHeight * pixelSize).toFixed(2) + "px;-qt-line-height-type:minimum\">" + html + "</div>"
        // The unwrapped width of the text (for a list mark).
        readonly property real markWidth: edit.implicitWidth

        implicitHeight: edit.implicitHeight
        baselineOffset: MarkdownBlocks.firstBaseline(edit.textDocument, edit.contentHeight)

        TextEdit {
            id: edit

            width: piece.width
            text: piece.styled
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            readOnly: true
            selectByMouse: piece.canSelect
            activeFocusOnPress: piece.canSelect
            color: piece.textColor
            selectionColor: Tokens.accent
            font.pointSize: (piece.pixelSize) * 0.75
            font.weight: piece.bold ? Font.Bold : Font.Normal
        }
    }

    Component {
        id: paraBlock

        RichPiece {
            property var block: MarkdownBlocks.emptyBlock
            html: block.html
        }
    }
    Component {
        id: headingBlock

        RichPiece {
            property var block: MarkdownBlocks.emptyBlock
            html: block.html
            bold: true
            pixelSize: block.kind === "h1" ? 16 : block.kind === "h2" ? 14.5 : 13.5
        }
    }
    Component {
        id: bulletBlock

        RowLayout {
            property var block: MarkdownBlocks.emptyBlock
            spacing: 6
            RichPiece {
                html: "•"
                canSelect: false
                textColor: Tokens.muted
                Layout.preferredWidth: markWidth
                Layout.alignment: Qt.AlignBaseline
            }
            RichPiece {
                html: block.html
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                Layout.alignment: Qt.AlignBaseline
            }
        }
    }
    Component {
        id: numberedBlock

        RowLayout {
            property var block: MarkdownBlocks.emptyBlock
            spacing: 6
            RichPiece {
                html: block.label
                canSelect: false
                textColor: Tokens.muted
                Layout.preferredWidth: markWidth
                Layout.alignment: Qt.AlignBaseline
            }
            RichPiece {
                html: block.html
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                Layout.alignment: Qt.AlignBaseline
            }
        }
    }
    Component {
        id: quoteBlock

        Item {
            property var block: MarkdownBlocks.emptyBlock
            implicitHeight: quoteText.implicitHeight
            Rectangle {
                width: 2
                height: parent.height
                color: Tokens.border
            }
            RichPiece {
                id: quoteText

                x: 11
                width: parent.width - 11
                html: block.html
                textColor: Tokens.muted
            }
        }
    }
    Component {
        id: ruleBlock

        Item {
            property var block: MarkdownBlocks.emptyBlock
            implicitHeight: 9
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Tokens.hairline
            }
        }
    }
    Component {
        id: codeBlock

        Rectangle {
            property var block: MarkdownBlocks.emptyBlock
            objectName: "markdownCode"
            implicitHeight: codeText.implicitHeight + 18
            radius: 6
            color: Tokens.codeBackground
            border.width: 1
            border.color: Tokens.hairline

            TextEdit {
                id: codeText

                x: 9
                y: 9
                width: parent.width - 18
                text: "<div style=\"line-height:" + (12 * 1.45).toFixed(2) + "px;-qt-line-height-type:minimum\">" + block.html + "</div>"
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                color: root.color
                selectionColor: Tokens.accent
                font.family: MarkdownBlocks.codeFamily
                font.pointSize: (12) * 0.75
            }
        }
    }
    Component {
        id: tableBlock

        Rectangle {
            property var block: MarkdownBlocks.emptyBlock
            id: table

            readonly property var rows: block.rows
            readonly property var weights: block.weights

            objectName: "markdownTable"
            implicitHeight: grid.implicitHeight + 2
            color: "transparent"
            border.width: 1
            border.color: Tokens.hairline

            GridLayout {
                id: grid

                x: 1
                y: 1
                width: table.width - 2
                columns: table.weights.length
                rowSpacing: 0
                columnSpacing: 0

                Repeater {
                    model: table.rows.length * table.weights.length

                    Item {
                        id: cell

                        readonly property int row: Math.floor(index / table.weights.length)
                        readonly property int column: index % table.weights.length
                        readonly property real cellWidth: Math.floor(grid.width * table.weights[column])

                        objectName: "markdownCell"
                        implicitHeight: cellText.implicitHeight + 10
                        Layout.preferredWidth: cellWidth
                        Layout.minimumWidth: cellWidth
                        Layout.maximumWidth: column === table.weights.length - 1 ? Number.POSITIVE_INFINITY : cellWidth
                        Layout.fillWidth: column === table.weights.length - 1
                        Layout.fillHeight: true

                        RichPiece {
                            id: cellText

                            x: 7
                            y: 5
                            width: cell.width - 14
                            html: table.rows[cell.row][cell.column]
                            pixelSize: root.fontSize - 1
                            bold: cell.row === 0
                        }
                        Rectangle {
                            visible: cell.column < table.weights.length - 1
                            anchors.right: parent.right
                            width: 1
                            height: parent.height
                            color: Tokens.hairline
                        }
                        Rectangle {
                            visible: cell.row < table.rows.length - 1
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 1
                            color: Tokens.hairline
                        }
                    }
                }
            }
        }
    }

    Column {
        id: column

        width: root.width
        spacing: 7

        Repeater {
            model: root.blocks

            Loader {
                required property var modelData

                width: column.width
                onLoaded: item.block = Qt.binding(() => modelData)
                sourceComponent: {
                    switch (modelData.kind) {
                    case "h1":
                    case "h2":
                    case "h3":
                        return headingBlock;
                    case "bullet":
                        return bulletBlock;
                    case "numbered":
                        return numberedBlock;
                    case "quote":
                        return quoteBlock;
                    case "hr":
                        return ruleBlock;
                    case "code":
                        return codeBlock;
                    case "table":
                        return tableBlock;
                    default:
                        return paraBlock;
                    }
                }
            }
        }
    }
}
