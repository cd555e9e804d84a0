// Panels the user resizes by dragging the handle between them.
export {
  Panel as ResizablePanel,
  PanelGroup as ResizablePanelGroup,
  PanelResizeHandle as ResizableHandle,
  type ImperativePanelHandle as ResizablePanelHandle,
  type ImperativePanelGroupHandle as ResizablePanelGroupHandle,
} from "react-resizable-panels";
