// The changed files of a diff beside the selected file's patch. Only the selected file is parsed
// and rendered, so a change of hundreds of files opens as fast as its list.
import { memo, type ReactNode } from 'react';
import type { DiffFileEntry } from '../../bridge/commands';
import { CommentIcon } from './icons';
import { plural, statusLabel } from './reviewText';

interface FileListProps {
  files: readonly DiffFileEntry[];
  selectedPath: string | null;
  onSelect: (path: string) => void;
  commentCounts?: ReadonlyMap<string, number>;
  // The selected file's patch.
  children: ReactNode;
}

interface EntryProps {
  file: DiffFileEntry;
  selected: boolean;
  comments: number;
  onSelect: (path: string) => void;
}

// Selecting a file re-renders two entries, not the whole list.
const FileEntry = memo(function FileEntry({ file, selected, comments, onSelect }: EntryProps) {
  return (
    <li>
      <button
        type="button"
        className={`diff-file ${selected ? 'selected' : ''}`}
        aria-current={selected ? 'true' : undefined}
        title={file.path}
        onClick={() => onSelect(file.path)}
      >
        <span className="diff-file-path">{file.path}</span>
        <span className="diff-file-meta">
          <span className={`diff-status ${file.status}`}>{statusLabel(file.status)}</span>
          {(file.additions > 0 || file.deletions > 0) && (
            <>
              <span className="additions">+{file.additions}</span>
              <span className="deletions">-{file.deletions}</span>
            </>
          )}
          {comments > 0 && (
            <span className="comment-count" title={plural(comments, 'comment')}>
              <CommentIcon /> {comments}
            </span>
          )}
        </span>
      </button>
    </li>
  );
});

export function FileList({ files, selectedPath, onSelect, commentCounts, children }: FileListProps) {
  return (
    <div className="diff-browser">
      <nav className="diff-files" aria-label="Changed files">
        <h3>{plural(files.length, 'file')} changed</h3>
        <ul>
          {files.map((file) => (
            <FileEntry
              key={file.path}
              file={file}
              selected={file.path === selectedPath}
              comments={commentCounts?.get(file.path) ?? 0}
              onSelect={onSelect}
            />
          ))}
        </ul>
      </nav>
      <div className="diff-patch">{children}</div>
    </div>
  );
}
