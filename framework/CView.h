#pragma once

class CDocument;

// What a document tells its views. OnInitialUpdate comes when the document has new
// contents (a new picture); OnUpdate after every change, to every view but the one that
// made it.
class CView {
public:
    virtual ~CView() = default;
    virtual void OnInitialUpdate() = 0;
    virtual void OnUpdate(CView* sender, long hint) = 0;
};
