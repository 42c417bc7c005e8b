// Choosing a project folder, shared by the welcome dialog and the project switcher: the folder
// dialog, then the checks that tell whether the folder can hold a project and uses git.
import { lastPathComponent } from '../../board/operations';
import type { ProjectSettings } from '../../board/types';
import { dialog } from '../../bridge';
import { callCore } from '../../bridge/commands';

export async function chooseFolder(startPath: string): Promise<string | null> {
  const chosen = await dialog.open({ directory: true, multiple: false, title: 'Select Project Folder', defaultPath: startPath });
  return typeof chosen === 'string' ? chosen : null;
}

// Rejects with the core's message when the folder cannot be used.
export async function inspectFolder(
  path: string,
): Promise<Pick<ProjectSettings, 'projectPath' | 'projectName' | 'usesGit' | 'defaultBranch'>> {
  await callCore('validate_project_path', { projectPath: path });
  const usesGit = await callCore('check_project_uses_git', { projectPath: path });
  const defaultBranch = usesGit ? await callCore('get_default_branch', { projectPath: path }) : 'main';
  return { projectPath: path, projectName: lastPathComponent(path), usesGit, defaultBranch };
}
